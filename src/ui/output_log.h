// The output log: the lines the user reads in the log view.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// What the log needs of the control that shows it. The view holds the log's
// lines joined by line breaks (none after the last). It may be told to drop
// only the lines from some index on, so that a refresh rebuilds only what
// changed; a view that can't do better may clear and rebuild.
class LogView {
 public:
  virtual ~LogView() = default;
  virtual void Clear() = 0;
  // Removes the log lines from `index` on (0: everything).
  virtual void DropLinesFrom(size_t index) = 0;
  virtual void AddLine(const std::string& text) = 0;
  virtual size_t LineCount() = 0;
  // Caret after the last character, nothing selected, last line visible.
  virtual void ShowEnd() = 0;
  virtual void Focus() = 0;
  // Dispatches every pending window event; program-level events that come
  // out of it (clicks, selections, close and size requests) are dropped,
  // except the requests to stop the procedure (see RequestStop).
  virtual void WorkOffEvents() = 0;
  // Waits at most `ms` milliseconds for window input, then works it off as
  // WorkOffEvents does. A view with no window to serve does nothing and
  // returns false; the caller then waits in its own way.
  virtual bool ServeWindow(int ms) {
    (void)ms;
    return false;
  }
};

// The log's lines. Every line but the last is packed into large blocks, so a
// tool that prints megabytes costs little more memory than its text; the
// last line, the only one that can still change, is a string of its own.
class LogLines {
 public:
  LogLines() = default;
  ~LogLines() { clear(); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  size_t size() const { return frozen_.size() + (hasLast_ ? 1 : 0); }
  bool empty() const { return !hasLast_; }
  std::string_view operator[](size_t i) const {
    return i < frozen_.size() ? std::string_view(frozen_[i].data, frozen_[i].length) : std::string_view(last_);
  }
  // The last line, to change in place (only when not empty).
  std::string& last() { return last_; }
  void push_back(std::string_view text);
  void clear();
  // A copy of every line, for tests and diagnostics.
  std::vector<std::string> Copy() const;

 private:
  struct Ref {
    const char* data;
    size_t length;
  };
  struct Block {
    char* data;
    size_t size;
    size_t used;
  };
  const char* Keep(std::string_view text);
  std::deque<Ref> frozen_;
  std::vector<Block> blocks_;
  std::string last_;
  bool hasLast_ = false;
};

struct OutputLogRecord {
  LogLines lines;
  // Lines from this index on differ from what the view shows.
  size_t firstStale = 0;
  LogView* view = nullptr;
};

extern OutputLogRecord OutputLog;

// The outcome the log reports: set when a procedure reports a failure (tool
// exit code not 0, a tool that could not start, a master not found or lost,
// a file that could not be opened). Procedures clear it when they start; the
// batch mode turns it into its exit status.
extern bool ProcedureFailed;

// A request to stop the procedure in progress: the Stop button, the Escape
// key, or Ctrl+C in batch mode. Safe to make from a signal handler or another
// thread. A procedure clears it when it starts, and its waits end early once
// it is set.
void RequestStop();
bool StopRequested();
void ClearStopRequest();

// A procedure's wait: `ms` milliseconds, with the window served meanwhile
// (a view's ServeWindow), or a plain sleep without one. A stop request ends
// it at once, unless `stoppable` is false (steps that must end as they began,
// such as putting the master back to its speed). False when it ended for a
// stop request.
bool ProcedureWait(int64_t ms, bool stoppable = true);

// Logs "The run was stopped." (once per procedure, that is until the request
// is cleared) and marks the procedure failed.
void ReportStopped();

// Connects the view (nullptr: none). The next refresh rebuilds it whole.
void AttachLogView(LogView* view);

void AppendLogLine(const std::string& text);
void ReplaceLastLogLine(const std::string& text);  // harmless on an empty log
void ClearLog();
// The log as a text file: every line, and every line break inside a line
// (a master's "\r\n" reply), ends with `lineEnd`.
std::string LogAsText(const std::string& lineEnd);
void RefreshLog();
// Gives the log view the keyboard focus.
void FocusLog();
// Brings the view up to date without showing the end or serving events.
void SyncLogView();

// Keeps the first `keep` bytes of the last line and appends `tail`: the same
// as ReplaceLastLogLine with that text, without copying the kept part.
void ReplaceLastLogLineTail(size_t keep, const char* tail, size_t length);
