// The Markdown viewer's fetch, in a unit of its own so that only programs
// that load documents over HTTP link the request handler.

#include <exception>
#include <string>

#include "orvel/uiElementsBase/labels.h"
#include "orvel/utilities/log.h"
#include "orvel/utilities/requests.h"

namespace orvel::ui {

bool OrvelMDTextViewer::load_md_url(const QString& url) {
  text_viewer->clear();
  std::string error_text;
  try {
    const orvel::http::Response response = OrvelRequestHandler::get(url.toStdString());
    text_viewer->setMarkdown(QString::fromStdString(response.text()));
    return true;
  } catch (const std::exception& error) {
    error_text = error.what();
  } catch (...) {
  }
  orvel::log::error("Error loading MD file from URL: " + error_text);
  text_viewer->setMarkdown(QString::fromUtf8(FALLBACK_TEXT));
  return false;
}

}  // namespace orvel::ui
