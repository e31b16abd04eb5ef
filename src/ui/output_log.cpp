#include "ui/output_log.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "platform/memory.h"

OutputLogRecord OutputLog;
bool ProcedureFailed = false;

namespace {
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop request is set from signal handlers");
bool stopReported = false;
}  // namespace

void RequestStop() {
  stopRequested.store(true);
  WakeWaits();
}
bool StopRequested() { return stopRequested.load(); }
void ClearStopRequest() {
  stopRequested.store(false);
  ClearWake();
  stopReported = false;
}

bool ProcedureWait(int64_t ms, bool stoppable) {
  const int64_t until = MonotonicMs() + ms;
  for (;;) {
    if (stoppable && StopRequested()) return false;
    const int64_t left = until - MonotonicMs();
    if (left <= 0) return true;
    const int slice = static_cast<int>(left < 0x7FFFFFFF ? left : 0x7FFFFFFF);
    if (OutputLog.view && OutputLog.view->ServeWindow(slice)) continue;
    // A wake-up met here after the stop request was taken back (a step that
    // must not be stopped) only shortens this round.
    SleepUnlessWoken(left);
  }
}

void ReportStopped() {
  ProcedureFailed = true;
  if (stopReported) return;
  stopReported = true;
  AppendLogLine("The run was stopped.");
}

namespace {
constexpr size_t kFirstBlock = 64 * 1024;
constexpr size_t kLargestBlock = 8 * 1024 * 1024;
constexpr size_t kOsBlock = 1024 * 1024;  // from this size on, straight from the OS
}  // namespace

const char* LogLines::Keep(std::string_view text) {
  if (text.empty()) return "";
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < text.size()) {
    size_t size = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
    size = std::max(size, text.size());
    char* data = size >= kOsBlock ? static_cast<char*>(AllocateBlock(size)) : new char[size];
    if (!data) {  // out of address space: keep the line on the ordinary heap
      data = new char[text.size()];
      size = text.size();
    }
    blocks_.push_back({data, size, 0});
  }
  Block& b = blocks_.back();
  char* at = b.data + b.used;
  std::memcpy(at, text.data(), text.size());
  b.used += text.size();
  return at;
}

void LogLines::push_back(std::string_view text) {
  if (hasLast_) {
    frozen_.push_back({Keep(last_), last_.size()});
    // A huge last line leaves a huge buffer behind; don't keep it.
    if (last_.capacity() > kFirstBlock) std::string().swap(last_);
  }
  last_.assign(text.data(), text.size());
  hasLast_ = true;
}

void LogLines::clear() {
  for (const Block& b : blocks_) {
    if (b.size >= kOsBlock)
      FreeBlock(b.data, b.size);
    else
      delete[] b.data;
  }
  blocks_.clear();
  frozen_.clear();
  std::string().swap(last_);
  hasLast_ = false;
}

std::vector<std::string> LogLines::Copy() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

void AttachLogView(LogView* view) {
  OutputLog.view = view;
  OutputLog.firstStale = 0;
  if (view) view->Clear();
}

void AppendLogLine(const std::string& text) { OutputLog.lines.push_back(text); }

void ReplaceLastLogLine(const std::string& text) {
  if (OutputLog.lines.empty()) return;
  OutputLog.lines.last() = text;
  OutputLog.firstStale = std::min(OutputLog.firstStale, OutputLog.lines.size() - 1);
}

void SyncLogView() {
  LogView* view = OutputLog.view;
  const size_t n = OutputLog.lines.size();
  if (!view) {
    OutputLog.firstStale = n;
    return;
  }
  const size_t from = std::min(OutputLog.firstStale, n);
  view->DropLinesFrom(from);
  for (size_t i = from; i < n; ++i) view->AddLine(std::string(OutputLog.lines[i]));
  OutputLog.firstStale = n;
}

void RefreshLog() {
  SyncLogView();
  if (LogView* view = OutputLog.view) {
    view->ShowEnd();
    view->WorkOffEvents();
  }
}

std::string LogAsText(const std::string& lineEnd) {
  std::string out;
  for (size_t i = 0; i < OutputLog.lines.size(); ++i) {
    const std::string_view line = OutputLog.lines[i];
    for (size_t k = 0; k < line.size(); ++k) {
      const char c = line[k];
      if (c == '\r' || c == '\n') {
        out += lineEnd;
        if (c == '\r' && k + 1 < line.size() && line[k + 1] == '\n') ++k;
      } else if (c != '\0') {
        out += c;
      }
    }
    // A line that ends in a lone CR breaks there (as the view shows it).
    if (line.empty() || line.back() != '\r') out += lineEnd;
  }
  return out;
}

void ClearLog() {
  // The view first learns the last text of every line, so that a view that
  // passes lines on (the console) never loses one.
  SyncLogView();
  if (OutputLog.view) OutputLog.view->Clear();
  OutputLog.lines.clear();
  OutputLog.firstStale = 0;
  RefreshLog();
}

void FocusLog() {
  if (OutputLog.view) OutputLog.view->Focus();
}

void ReplaceLastLogLineTail(size_t keep, const char* tail, size_t length) {
  if (OutputLog.lines.empty()) return;
  std::string& last = OutputLog.lines.last();
  if (keep < last.size()) last.resize(keep);
  last.append(tail, length);
  OutputLog.firstStale = std::min(OutputLog.firstStale, OutputLog.lines.size() - 1);
}
