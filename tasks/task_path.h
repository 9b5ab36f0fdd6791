// Whether a scheduled task's path may be acted on, before the Task
// Scheduler is asked anything: a path comes from a list, the quarantine or
// a user's own task, so it is input.
//
// A path is `\name` or `\folder\...\name` as the Task Scheduler names its
// tasks: at most kLongestTaskPath characters; every component non-empty,
// at most 255 characters, not "." or "..", without a blank at either end or
// a dot at its end, without a control character or any of < > : " / | ? *,
// and no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without
// an extension), since each task is a file of the task store. The system's
// own tasks, under `\Microsoft\Windows\` (letter case aside), are never
// acted on.
#pragma once

#include <string>

inline constexpr size_t kLongestTaskPath = 260;

enum class TaskPathVerdict {
  kAcceptable,
  kMalformed,   // not a task path as above
  kSystemTask,  // under \Microsoft\Windows\ .
};

TaskPathVerdict JudgeTaskPath(const std::wstring& path);

// The folder (`\` or `\folder\...`) and the name of an acceptable path.
void SplitTaskPath(const std::wstring& path, std::wstring* folder, std::wstring* name);
