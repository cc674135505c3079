#pragma once
// Native open and save dialogs, and a scripted stand-in for tests and self-test runs.

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ov_webview {

struct FileFilter {
  std::string name;                     // "Word documents"
  std::vector<std::string> extensions;  // without dots: {"docx", "docm"}; matched in any case
};

struct OpenDialog {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> folder;
};

struct SaveDialog {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> folder;
  std::string file_name;  // the suggested name
};

// The chosen path, or none when the person cancelled.
using DialogDone = std::function<void(std::optional<std::filesystem::path>)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Called on the main thread; `done` runs on the main thread once the dialog is closed.
  virtual void pick_open(const OpenDialog& dialog, DialogDone done) = 0;
  virtual void pick_save(const SaveDialog& dialog, DialogDone done) = 0;
};

// Answers dialogs from a queue (none once the queue is empty) and records what was asked.
class ScriptedDialogs final : public Dialogs {
 public:
  using Asked = std::variant<OpenDialog, SaveDialog>;

  void push_answer(std::optional<std::filesystem::path> answer);
  std::vector<Asked> asked() const;

  void pick_open(const OpenDialog& dialog, DialogDone done) override;
  void pick_save(const SaveDialog& dialog, DialogDone done) override;

 private:
  std::optional<std::filesystem::path> next();
  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<Asked> asked_;
};

}  // namespace ov_webview
