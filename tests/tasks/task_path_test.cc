// A scheduled task's path is judged before the Task Scheduler is asked
// anything: only `\folder\...\name` with components the task store can hold
// as files, and never the system's own tasks.
#include <gtest/gtest.h>

#include <string>

#include "tasks/task_path.h"

namespace {

// A table of paths is put to JudgeTaskPath, each with the one verdict expected of three, and
// SplitTaskPath is then checked on a task in the root and on one in a nested folder. Narrow serves
// the failure messages only: a character outside 1 to 0x7F, a NUL included, is shown as a question
// mark.
std::string Narrow(const std::wstring& wide) {
  std::string narrow;
  for (wchar_t c : wide) narrow += (c > 0 && c < 0x80) ? char(c) : '?';
  return narrow;
}

TEST(TaskPath, OnlyTaskPathsOutsideTheSystemsOwnAreAcceptable) {
  const TaskPathVerdict ok = TaskPathVerdict::kAcceptable, bad = TaskPathVerdict::kMalformed,
                        system = TaskPathVerdict::kSystemTask;
  // A component may have 255 characters but not 256. In the last row both components are short
  // enough, yet 1 + 200 + 1 + 60 = 262 is too long for a path. Device names are refused with an
  // extension too, while COM10 is none. The path with a NUL gives its length, 6, or the string
  // would end at "\Ta".
  struct Case {
    std::wstring path;
    TaskPathVerdict verdict;
  } cases[] = {
      {L"\\OneDrive Standalone Update Task-S-1-5-21-1-2-3-1001", ok},
      {L"\\MicrosoftEdgeUpdateTaskMachineUA{8A2D2B49-0E5A-4C52-9F34-5B8E2F1B2C3D}", ok},
      {L"\\Adobe\\Launch Adobe CCXProcess", ok},
      {L"\\Mozilla\\Firefox Default Browser Agent 308046B0AF4A39CB", ok},
      {L"\\a.b", ok},
      {L"\\" + std::wstring(255, L'a'), ok},
      {L"\\Microsoft\\Office\\OfficeTelemetryAgentLogOn", ok},
      {L"\\Microsoft\\Windows", ok},  // a task named Windows in \Microsoft
      {L"\\Microsoft\\WindowsX\\Task", ok},
      {L"\\Microsoft\\Windows\\UpdateOrchestrator\\Schedule Scan", system},
      {L"\\MICROSOFT\\windows\\Defrag\\ScheduledDefrag", system},
      {L"", bad},
      {L"\\", bad},
      {L"Task", bad},
      {L"\\Folder\\", bad},
      {L"\\\\Task", bad},
      {L"\\Folder\\\\Task", bad},
      {L"\\..\\Task", bad},
      {L"\\Folder\\..\\..\\Windows\\System32\\Tasks\\x", bad},
      {L"\\.\\Task", bad},
      {L"\\Task.", bad},
      {L"\\ Task", bad},
      {L"\\Task ", bad},
      {L"\\Ta/sk", bad},
      {L"\\C:Task", bad},
      {L"\\Ta*sk", bad},
      {L"\\Ta?sk", bad},
      {L"\\Ta\"sk", bad},
      {L"\\Ta<sk>", bad},
      {L"\\Ta|sk", bad},
      {L"\\Ta\tsk", bad},
      {std::wstring(L"\\Ta\0sk", 6), bad},
      {L"\\NUL", bad},
      {L"\\Folder\\con.xml", bad},
      {L"\\COM1", bad},
      {L"\\lpt9.txt", bad},
      {L"\\COM10", ok},
      {L"\\CONSOLE", ok},
      {L"\\" + std::wstring(256, L'a'), bad},
      {L"\\" + std::wstring(200, L'a') + L"\\" + std::wstring(60, L'b'), bad},  // 262 characters
  };
  for (const Case& c : cases) EXPECT_EQ(c.verdict, JudgeTaskPath(c.path)) << Narrow(c.path);
}

TEST(TaskPath, SplitIntoFolderAndName) {
  std::wstring folder, name;
  // For a task in the root the folder is a single backslash, not empty; a deeper folder comes
  // without a trailing one.
  SplitTaskPath(L"\\Task", &folder, &name);
  EXPECT_EQ(L"\\", folder);
  EXPECT_EQ(L"Task", name);
  SplitTaskPath(L"\\A\\B\\Task", &folder, &name);
  EXPECT_EQ(L"\\A\\B", folder);
  EXPECT_EQ(L"Task", name);
}

}  // namespace
