/*
 * Keeps the toolkit's log view in step with OutputLog by recording each log line's byte offset in
 * the view's text and whether a "\n" of its own joins it to the line before. With these,
 * DropLinesFrom cuts the text back instead of rebuilding it, and AddLine appends with or without a
 * joining break. When the user has typed into the view, the offsets no longer hold, so the kept
 * lines are written anew. ServeWindow and WorkOffEvents call beforeServe first and pass
 * program-level events to duringWork_.
 */
#include "ui/gui/log_view_window.h"

#include <string_view>

#include "ui/gui/toolkit.h"

namespace {

bool EndsInLoneCr(std::string_view text) { return !text.empty() && text.back() == '\r'; }

}  // namespace

void WindowLogView::Clear() {
  TkLogTruncate(control_, 0);
  lineStarts_.clear();
  ownBreak_.clear();
  lastEndsInCr_ = false;
  // Taking the edit flag here lets the emptied view count as matching the log.
  TkLogTakeUserEdit(control_);
}

void WindowLogView::DropLinesFrom(size_t index) {
  if (TkLogTakeUserEdit(control_)) {
    // The user typed into the view: what it shows can't be trusted, so the
    // lines that are still current are written anew.
    Clear();
    // An index past the log's end keeps every log line.
    const size_t keep = std::min(index, OutputLog.lines.size());
    for (size_t i = 0; i < keep; ++i) AddLine(std::string(OutputLog.lines[i]));
    return;
  }
  if (index >= lineStarts_.size()) return;
  // The line break before the first dropped line goes with it.
  size_t cut = lineStarts_[index];
  // Example: lines "a" and "b" show as "a\nb" with starts 0 and 2 and breaks [0, 1]; dropping from
  // 1 cuts at 1, leaving "a".
  if (ownBreak_[index]) --cut;
  TkLogTruncate(control_, cut);
  lineStarts_.resize(index);
  ownBreak_.resize(index);
  // The last kept line's lone "\r" decides whether the next added line needs a break of its own.
  lastEndsInCr_ = index > 0 && EndsInLoneCr(OutputLog.lines[index - 1]);
}

void WindowLogView::AddLine(const std::string& text) {
  const bool endsInCr = EndsInLoneCr(text);
  // The view turns a lone "\r" into the break itself, so the first line and a line after one are
  // appended as they are.
  if (lineStarts_.empty() || lastEndsInCr_) {
    ownBreak_.push_back(0);
    lineStarts_.push_back(TkLogLength(control_));
    TkLogAppend(control_, text);
    lastEndsInCr_ = endsInCr;
    return;
  }
  lastEndsInCr_ = endsInCr;
  ownBreak_.push_back(1);
  // The +1 skips the "\n" put before the text, so the offset is where the line's own text starts.
  const size_t start = TkLogLength(control_) + 1;
  std::string withBreak;
  withBreak.reserve(text.size() + 1);
  withBreak += '\n';
  withBreak += text;
  TkLogAppend(control_, withBreak);
  lineStarts_.push_back(start);
}

// TkLogLineCount gives 1 for an empty text, so a view with no lines recorded reports 0.
size_t WindowLogView::LineCount() { return lineStarts_.empty() ? 0 : TkLogLineCount(control_); }

void WindowLogView::ShowEnd() { TkLogShowEnd(control_); }

void WindowLogView::Focus() { TkFocusControl(control_); }

void WindowLogView::WorkOffEvents() {
  if (beforeServe) beforeServe();
  TkServeEvents(0, duringWork_);
}

bool WindowLogView::ServeWindow(int ms) {
  if (beforeServe) beforeServe();
  return TkServeEvents(ms, duringWork_);
}
