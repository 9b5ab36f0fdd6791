// Host only: the appearance events (1600) the stand-in's event log holds,
// each as "name|command|place".
#pragma once

#include <winhost.h>

#include <string>
#include <vector>

#include "resources/events.h"

inline std::vector<std::string> AppearedEvents() {
  std::vector<std::string> appeared;
  for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
    if (e.id != MSG_APPEARED) continue;
    std::string text;
    for (const std::wstring& s : e.strings) text += (text.empty() ? "" : "|") + std::string(s.begin(), s.end());
    appeared.push_back(text);
  }
  return appeared;
}
