// Renders every widget of the toolkit once, on a dark page like the window's,
// to PNG files in <build>/bin/widget-gallery/ so that a person can look at them.

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <memory>

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/uiElementsBase/animation.h"
#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/icons.h"
#include "orvel/uiElementsBase/labels.h"
#include "orvel/uiElementsBase/progressbar.h"
#include "orvel/uiElementsBase/separators.h"
#include "support/test_environment.h"
#include "support/widget_testing.h"

using namespace orvel::ui;

namespace {

// Converts the toolkit's std::string style and icon constants to QString.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// Puts `widget` on a page painted in the window's darkest shade, sized
// `size`, and saves the rendering as <name>.png.
std::filesystem::path render(const std::string& name, QWidget* widget, QSize size) {
  // The page is a local variable. Destroying it on return deletes the widget that its layout
  // adopted, so each gallery widget is rendered exactly once.
  QWidget page;
  orvel::test::fill_background(page, QColor("#24222D"));
  auto* layout = new QVBoxLayout(&page);
  // The 12 px margins on every side are why the saved picture measures the content size plus 24 in
  // each dimension.
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(widget);
  page.resize(size + QSize(24, 24));
  page.show();
  // Runs the event loop so that layouts, style sheets and resize-driven work such as icon rounding
  // finish before the grab.
  orvel::test::run_events_for(20);
  const auto path = orvel::test::gallery_folder() / (name + ".png");
  // grab renders the page with its children. A failed save shows up later as a null image when the
  // test reads the file back.
  page.grab().save(QString::fromStdString(path.string()), "PNG");
  return path;
}

}  // namespace

// Builds each widget from a factory, renders it onto its own page, and reloads the written file to
// confirm it exists at the expected size.
TEST(WidgetGallery, RendersEveryWidgetToAPicture) {
  const auto temp = orvel::test::make_temp_dir("gallery");
  // Headings, bullet and numbered lists, bold and italic text give the Markdown viewer entry each
  // format to show in its picture.
  orvel::test::write_file(temp / "licence.md",
                          "# Licence Agreement\n\nPlease read the following terms.\n\n## Terms\n\n"
                          "- You may install the application.\n- You may not redistribute it.\n\n"
                          "1. First numbered term\n2. Second numbered term\n\n**Bold** and *italic* text.\n");
  const QString apply_icon = qs(OrvelIcons::APPLY);
  const QString install_icon = qs(OrvelIcons::INSTALL);

  // Each entry pairs a file name with a lambda that returns a newly allocated widget and its
  // content size. The lambdas run inside the loop, so each widget is created just before it is
  // rendered.
  std::vector<std::pair<std::string, std::function<std::pair<QWidget*, QSize>()>>> gallery = {
      {"h_container", [] {
         auto* row = new HContainer(QMargins(0, 0, 0, 0), 8);
         for (const char* text : {"left", "middle", "right"}) row->layout()->addWidget(new OrvelLabel(text));
         return std::pair<QWidget*, QSize>(row, QSize(240, 30));
       }},
      {"v_container", [] {
         auto* column = new VContainer(QMargins(0, 0, 0, 0), 4);
         for (const char* text : {"top", "centre", "bottom"}) column->layout()->addWidget(new OrvelLabel(text));
         return std::pair<QWidget*, QSize>(column, QSize(120, 80));
       }},
      {"s_container", [] {
         auto* stack = new SContainer();
         stack->layout()->addWidget(new OrvelLabel("page 0 (hidden)"));
         stack->layout()->addWidget(new OrvelLabel("page 1 (shown)"));
         // Selecting page 1 before rendering shows that only the current page of a stack is
         // visible.
         stack->show_widget(1);
         return std::pair<QWidget*, QSize>(stack, QSize(160, 30));
       }},
      {"v_scrollable_container", [] {
         auto* area = new VScrollableContainer(nullptr, QMargins(8, 8, 8, 8), 6);
         // Twelve rows plus 6 px spacing and 8 px margins exceed 120 px, so the picture also shows
         // the vertical scroll bar.
         for (int i = 0; i < 12; ++i) area->layout()->addWidget(new OrvelLabel(QString("row %1").arg(i)));
         return std::pair<QWidget*, QSize>(area, QSize(200, 120));
       }},
      {"v_rounded_rect_container", [] {
         auto* panel = new VRoundedRectContainer({.color = OrvelColor::SHADE_1, .radius = 10,
                                                  .margins = QMargins(10, 10, 10, 10), .border_color = OrvelColor::SHADE_2,
                                                  .border_thickness = 2});
         panel->layout()->addWidget(new OrvelLabel("card title", qs(OrvelStyles::LABEL_SIZE_2)));
         panel->layout()->addWidget(new OrvelLabel("card text"));
         return std::pair<QWidget*, QSize>(panel, QSize(200, 90));
       }},
      {"h_rounded_rect_container", [] {
         auto* panel = new HRoundedRectContainer({.color = OrvelColor::SHADE_1, .radius = 5,
                                                  .margins = QMargins(10, 0, 10, 0), .spacing = 10});
         panel->layout()->addWidget(new OrvelLabel("path"));
         panel->layout()->addWidget(new OrvelLabel("/opt/vantrel"));
         return std::pair<QWidget*, QSize>(panel, QSize(240, 40));
       }},
      {"orvel_label", [] {
         auto* column = new VContainer();
         column->layout()->addWidget(new OrvelLabel("Size 3 title", qs(OrvelStyles::LABEL_SIZE_3)));
         column->layout()->addWidget(new OrvelLabel("Size 2 heading", qs(OrvelStyles::LABEL_SIZE_2)));
         column->layout()->addWidget(new OrvelLabel("Size 1 text", qs(OrvelStyles::LABEL_SIZE_1)));
         auto* red = new OrvelLabel("Size 0 text recoloured");
         // update_color recolours an existing label, shown next to labels that were styled only at
         // construction.
         red->update_color(OrvelColor::RED_1);
         column->layout()->addWidget(red);
         return std::pair<QWidget*, QSize>(column, QSize(220, 110));
       }},
      {"orvel_box_label", [] {
         auto* box = new OrvelBoxLabel("Box label", {.margins = QMargins(8, 4, 8, 4), .box_radius = 5,
                                                     .box_border_color = OrvelColor::SHADE_2,
                                                     .box_border_thickness = 1});
         return std::pair<QWidget*, QSize>(box, QSize(160, 34));
       }},
      {"orvel_text_panel", [] {
         auto* panel = new OrvelTextPanel({.color = OrvelColor::SHADE_0, .radius = 10,
                                           .border_color = OrvelColor::SHADE_2, .border_thickness = 1});
         panel->setText("The installation could not be completed because the download was interrupted. "
                        "Check your connection and try again.");
         return std::pair<QWidget*, QSize>(panel, QSize(300, 110));
       }},
      {"orvel_md_text_viewer", [&temp] {
         auto* viewer = new OrvelMDTextViewer({.box_radius = 10, .box_border_color = OrvelColor::SHADE_2,
                                               .box_border_thickness = 1});
         // The lambda captures temp by reference. It runs inside the test body, so the file
         // written above still exists.
         viewer->load_md_file(QString::fromStdString((temp / "licence.md").string()));
         return std::pair<QWidget*, QSize>(viewer, QSize(360, 240));
       }},
      {"action_button", [&] {
         auto* row = new HContainer(QMargins(0, 0, 0, 0), 10);
         auto* back = new ActionButton("back", nullptr);
         // Each button tints its icon in its own colour. The third button passes false, so its
         // caption keeps its capitals.
         back->set_icon(install_icon, OrvelColor::SHADE_3);
         auto* next = new ActionButton("INSTALL NOW", nullptr, qs(OrvelStyles::ACTION_BUTTON_BLUE));
         next->set_icon(apply_icon, OrvelColor::WHITE);
         row->layout()->addWidget(back);
         row->layout()->addWidget(next);
         row->layout()->addWidget(new ActionButton("Third-Party Notices", nullptr,
                                                   qs(OrvelStyles::ACTION_BUTTON), false));
         return std::pair<QWidget*, QSize>(row, QSize(420, 40));
       }},
      {"separators", [] {
         auto* row = new HContainer(QMargins(0, 0, 0, 0), 10);
         row->layout()->addWidget(new HSeparator());
         // A 3 px vertical line between two horizontal ones shows both orientations and custom
         // widths side by side.
         row->layout()->addWidget(new VSeparator(OrvelColor::RED_1, QMargins(), 3));
         row->layout()->addWidget(new HSeparator(OrvelColor::BLUE_1, QMargins(), 2));
         return std::pair<QWidget*, QSize>(row, QSize(240, 40));
       }},
      {"icon", [&] {
         auto* row = new HContainer(QMargins(0, 0, 0, 0), 10);
         auto* plain = new Icon(apply_icon, nullptr, OrvelColor::BLUE_1);
         plain->setFixedSize(60, 60);
         auto* error = new Icon(qs(OrvelIcons::ERROR), nullptr, OrvelColor::RED_1);
         error->setFixedSize(60, 60);
         // The last argument is the corner radius. Rounding is rendered when the page is shown at
         // the fixed size.
         auto* rounded = new Icon(qs(OrvelIcons::UPDATE), nullptr, OrvelColor::SHADE_2, 12);
         rounded->setFixedSize(60, 60);
         for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(error), static_cast<QWidget*>(rounded)})
           row->layout()->addWidget(w);
         return std::pair<QWidget*, QSize>(row, QSize(200, 60));
       }},
      {"progress_bar", [] {
         auto* column = new VContainer(QMargins(0, 0, 0, 0), 8);
         // The values cover both ends, a middle value and both sides of the halfway mark, each
         // with animation_duration set to 0.
         for (int value : {0, 30, 49, 50, 100}) {
           auto* bar = new OrvelHProgressBar({.animation_duration = 0});
           bar->setFixedHeight(40);
           bar->update_bar(value);
           column->layout()->addWidget(bar);
         }
         return std::pair<QWidget*, QSize>(column, QSize(300, 232));
       }},
      {"spinner", [] {
         auto* row = new HContainer(QMargins(0, 0, 0, 0), 12);
         auto* page_spinner =
             new OrvelSpinner({.size = 22, .line_width = 4, .track_width = 2, .span_angle = 270, .speed_deg = 8});
         auto* large = new OrvelSpinner();
         // A still picture catches one frame, so the angle is set directly to fix where the large
         // spinner's arc is drawn.
         large->angle = 300;
         row->layout()->addWidget(page_spinner);
         row->layout()->addWidget(large);
         // The stretch takes the spare width, so the two spinners sit at the left of the row.
         row->layout()->addStretch(1);
         return std::pair<QWidget*, QSize>(row, QSize(120, 60));
       }},
  };

  // The returned widget goes to render, whose page layout takes ownership of it.
  for (auto& [name, make] : gallery) {
    auto [widget, size] = make();
    const auto path = render(name, widget, size);
    QImage written(QString::fromStdString(path.string()));
    EXPECT_FALSE(written.isNull()) << name;
    // Content size plus the 24 px of margin that render adds.
    EXPECT_EQ(written.size(), size + QSize(24, 24)) << name;
  }
}
