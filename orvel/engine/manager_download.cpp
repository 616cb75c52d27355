// Archive download of OrvelBaseManager: one archive streamed into one file in
// chunks, resumed with a Range request after an interruption, retried after
// transport failures and overload answers, with progress and statistics after
// every chunk. A failed or cancelled download leaves no file behind.

#include <QString>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "orvel/config/config.h"
#include "orvel/engine/manager.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/log.h"
#include "orvel/utilities/requests.h"

namespace fs = std::filesystem;
using orvel::platform::path_from_utf8;
using orvel::platform::utf8_from_path;

namespace {

constexpr double MEGABYTE = 1048576.0;
// How long a cancelled download still waits for data already on its way.
constexpr std::chrono::milliseconds CANCEL_GRACE{200};

// A failed attempt that the retry rule counts.
class RetryableFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string file_name_of(const std::string& path) { return utf8_from_path(path_from_utf8(path).filename()); }

std::string archive_url(const std::string& archive_type, const std::string& version, const std::string& platform) {
  const std::string folder = OrvelServer::BASE_URL + "/" + archive_type + "/" + version + "/" + platform + "/";
  if (archive_type == "application") return folder + OrvelText::APP_ABBREVIATION + "_" + version + ".zip";
  return folder + archive_type + "_" + version + ".zip";
}

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::int64_t parse_size(const std::string& text, const char* what) {
  if (!all_digits(text) || text.size() > 18) throw std::runtime_error(std::string("Invalid ") + what + ": '" + text + "'");
  return std::stoll(text);
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The content codings of a "Content-Encoding" value other than identity,
// as written ("" when the body is the resource's own bytes).
std::string applied_encoding(const std::string& value) {
  std::string applied;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t comma = std::min(value.find(',', start), value.size());
    std::string coding = value.substr(start, comma - start);
    const auto first = coding.find_first_not_of(" \t");
    coding = first == std::string::npos ? std::string() : coding.substr(first, coding.find_last_not_of(" \t") - first + 1);
    if (!coding.empty() && lower_ascii(coding) != "identity") applied += (applied.empty() ? "" : ", ") + coding;
    start = comma + 1;
  }
  return applied;
}

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string statistics_text(std::int64_t downloaded_bytes, std::int64_t total_size, double elapsed) {
  const double downloaded = static_cast<double>(downloaded_bytes) / MEGABYTE;
  const double speed = elapsed > 0 ? downloaded / elapsed : 0.0;
  if (total_size > 0) {
    return one_decimal(downloaded) + " / " + one_decimal(static_cast<double>(total_size) / MEGABYTE) + " MB - " +
           one_decimal(speed) + " MB/s";
  }
  return one_decimal(downloaded) + " MB - " + one_decimal(speed) + " MB/s";
}

// Removes the file (or the link in its place) at `path`, never a folder that
// happens to carry the name. False, with `error` set, when the removal failed.
bool remove_if_file(const fs::path& path, std::error_code& error) {
  const auto status = fs::symlink_status(path, error);
  if (!fs::exists(status) || fs::is_directory(status)) return true;
  return fs::remove(path, error) || !error;
}

// The archive file: written straight through, no buffer of our own.
class ArchiveFile {
 public:
  explicit ArchiveFile(fs::path path) : path_(std::move(path)) { open_new(); }

  // Starts the archive over in a new, empty file.
  void restart() {
    abandon();
    open_new();
  }

  void write(const std::string& chunk) {
    errno = 0;
    out_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out_) fail("cannot write");
  }

  void close() {
    if (!out_.is_open()) return;
    errno = 0;
    out_.close();
    if (out_.fail()) fail("cannot write");
  }

  // Closes without reporting; used on the failure path.
  void abandon() noexcept {
    try {
      out_.close();
    } catch (...) {
    }
  }

 private:
  // A file left at the path (by an earlier run or attempt) is removed rather
  // than cut to nothing: on some file systems (ext4) a file cut to nothing is
  // flushed to disk when it is closed.
  void open_new() {
    std::error_code ignored;
    remove_if_file(path_, ignored);
    out_.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    out_.open(path_, std::ios::binary | std::ios::trunc);
    if (!out_.is_open()) fail("cannot open");
  }

  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(std::strerror(errno ? errno : EIO)) + ": " + what + " '" +
                             utf8_from_path(path_) + "'");
  }

  fs::path path_;
  std::ofstream out_;
};

}  // namespace

bool OrvelBaseManager::download_archive(const std::string& archive_type, const std::string& version,
                                        const std::string& download_archive_path, std::int64_t packet_size) {
  if (archive_type != "application" && archive_type != "models" && archive_type != "binaries") {
    throw std::invalid_argument("Invalid archive_type: " + archive_type);
  }
  const std::string url = archive_url(archive_type, version, os_name);
  const std::string archive_name = file_name_of(download_archive_path);
  const fs::path path = path_from_utf8(download_archive_path);

  std::int64_t downloaded_bytes = 0;
  std::int64_t total_size = 0;
  int failed_attempts = 0;
  bool completed = false;
  const auto start_time = std::chrono::steady_clock::now();
  const auto elapsed_seconds = [&start_time] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
  };

  // The furthest point any attempt of this call has reached: an attempt
  // counts as progress only when it gets past it.
  std::int64_t furthest = 0;
  // A cancel is normally seen after the chunk in progress. When that chunk
  // (or the answer) does not come, the wait for it ends a short grace after
  // the cancel, so a silent server cannot hold a cancelled download.
  std::optional<std::chrono::steady_clock::time_point> cancel_seen;
  const orvel::http::Interrupt cancelled = [this, &cancel_seen] {
    if (!cancel_requested()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!cancel_seen) cancel_seen = now;
    return now - *cancel_seen >= CANCEL_GRACE;
  };

  orvel::log::info("Downloading " + archive_name + "...");

  std::optional<ArchiveFile> file;
  const auto give_up = [&]() {
    if (file) file->abandon();
    // Only what this call may have written, never a folder.
    std::error_code error;
    if (!remove_if_file(path, error)) {
      orvel::log::warning("Could not remove partial download " + archive_name, error.message());
    }
    return false;
  };

  try {
    if (!is_safe_version(version)) throw std::runtime_error("Invalid version text");
    if (packet_size <= 0) throw std::runtime_error("Invalid chunk size");
    file.emplace(path);

    while (!completed) {
      bool received_data = false;
      std::string failure;
      try {
        orvel::http::Headers headers;
        if (downloaded_bytes > 0) headers.set("Range", "bytes=" + std::to_string(downloaded_bytes) + "-");
        auto response = OrvelRequestHandler::stream_get(url, headers, {}, cancelled);
        const std::string content_range = response.headers().get("content-range", "");
        const int status = response.status_code();
        const std::string resume_prefix = "bytes " + std::to_string(downloaded_bytes) + "-";

        const bool resumed = status == 206 && content_range.rfind(resume_prefix, 0) == 0;
        if (!resumed && status != 200) {
          if (status >= 500 || status == 429) throw RetryableFailure("Server returned " + std::to_string(status));
          orvel::log::error("Failed to download " + archive_name + " [" + std::to_string(status) + "]");
          return give_up();
        }
        // Nothing but identity was asked for: encoded bytes are not the
        // archive's, and they never reach the file.
        if (const std::string encoding = applied_encoding(response.headers().get("content-encoding", ""));
            !encoding.empty()) {
          throw RetryableFailure("Server sent the archive with the content encoding '" + encoding + "'");
        }
        if (resumed) {
          const auto slash = content_range.rfind('/');
          const std::string announced = slash == std::string::npos ? content_range : content_range.substr(slash + 1);
          if (all_digits(announced)) total_size = parse_size(announced, "Content-Range total");
        } else {
          if (downloaded_bytes > 0) file->restart();
          downloaded_bytes = 0;
          total_size = response.headers().contains("content-length")
                           ? parse_size(response.headers().get("content-length"), "Content-Length")
                           : 0;
        }

        set_progress(downloaded_bytes, total_size);
        for (;;) {
          const std::string chunk = response.read(static_cast<std::size_t>(packet_size));
          if (chunk.empty()) break;
          file->write(chunk);
          downloaded_bytes += static_cast<std::int64_t>(chunk.size());
          received_data = true;
          set_progress(downloaded_bytes, total_size);
          const QString statistics = QString::fromStdString(statistics_text(downloaded_bytes, total_size, elapsed_seconds()));
          progress_reporter()->emit_update_task_signal();
          progress_reporter()->emit_statistics_signal(statistics);
          progress_reporter()->emit_update_total_signal();
          QThread::msleep(1);
          if (cancel_requested()) return give_up();
        }
        if (total_size > 0 && downloaded_bytes < total_size) {
          throw RetryableFailure("Connection closed at " + std::to_string(downloaded_bytes) + " of " +
                                 std::to_string(total_size) + " bytes");
        }
        completed = true;
        continue;
      } catch (const orvel::http::RequestError& error) {
        failure = error.what();
      } catch (const RetryableFailure& error) {
        failure = error.what();
      } catch (const orvel::http::Interrupted&) {
        return give_up();
      }

      // A server that starts over (or answers short) every time must not
      // keep the download going forever: only new ground restarts the count.
      const bool progressed = received_data && downloaded_bytes > furthest;
      furthest = std::max(furthest, downloaded_bytes);
      failed_attempts = progressed ? 1 : failed_attempts + 1;
      if (failed_attempts >= OrvelRequestHandler::DOWNLOAD_RETRIES) {
        orvel::log::error("Failed to download " + archive_name + " after " + std::to_string(failed_attempts) +
                          " attempts: " + failure);
        return give_up();
      }
      orvel::log::warning("Download of " + archive_name + " interrupted at " + std::to_string(downloaded_bytes) +
                          " bytes (" + failure + "), retrying...");
      pause_unless_cancelled(static_cast<int>(OrvelRequestHandler::DOWNLOAD_RETRY_DELAY_SECONDS * 1000));
      if (cancel_requested()) return give_up();
    }

    file->close();
    progress_reporter()->emit_increase_total_step_counter_signal();
  } catch (const std::exception& error) {
    orvel::log::error("Failed to download " + archive_name, error.what());
    return give_up();
  }
  sleep_thread_for_ms(100);
  orvel::log::info("File " + archive_name + " downloaded successfully.");
  return true;
}
