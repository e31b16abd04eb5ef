/*
 * Sends each box to MessageBoxBackend when one is set; otherwise writes it to standard error,
 * answering Ok boxes with Ok and Yes/No boxes from BatchAnswerYes.
 */
#include "ui/message_box.h"

#include <cstdio>

BoxAnswer (*MessageBoxBackend)(const std::string&, const std::string&, BoxButtons) = nullptr;
bool BatchAnswerYes = true;

BoxAnswer ShowMessageBox(const std::string& caption, const std::string& text, BoxButtons buttons) {
  if (MessageBoxBackend) return MessageBoxBackend(caption, text, buttons);
  // Standard output goes first, so earlier log lines come before the box.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  return BatchAnswerYes ? BoxAnswer::Yes : BoxAnswer::No;
}

void ReportDetail(const std::string& text) {
  if (MessageBoxBackend) return;
  std::fflush(stdout);
  std::fprintf(stderr, "korvane: %s\n", text.c_str());
  std::fflush(stderr);
}
