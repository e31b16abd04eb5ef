#include "ui/console_log_view.h"

void ConsoleLogView::Print(const std::string& line) {
  // As the window shows the line: each CR LF, lone CR or lone LF inside it
  // ends a row, and no CR reaches the output. Writes to an output whose
  // reader has gone fail and are dropped; the procedure goes on.
  std::string shown;
  shown.reserve(line.size() + 1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\r' || c == '\n') {
      shown += '\n';
      if (c == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ++i;
    } else {
      shown += c;
    }
  }
  shown += '\n';
  std::fwrite(shown.data(), 1, shown.size(), out_);
}

void ConsoleLogView::Finish() {
  for (const std::string& line : held_) Print(line);
  held_.clear();
  base_ = 0;
  std::fflush(out_);
}

void ConsoleLogView::Clear() { Finish(); }

void ConsoleLogView::DropLinesFrom(size_t index) {
  if (index >= base_) {
    if (index - base_ < held_.size()) held_.resize(index - base_);
  } else {
    held_.clear();
    base_ = index;
  }
}

void ConsoleLogView::AddLine(const std::string& text) {
  held_.push_back(text);
  while (held_.size() > 1) {
    Print(held_.front());
    held_.pop_front();
    ++base_;
  }
}

void FinishConsoleLog(ConsoleLogView& view) {
  SyncLogView();
  view.Finish();
}
