// What the scheduled tasks' kind of place (tasks/scheduled_tasks.h) asks
// of the system: where the task store is, what one definition of it holds
// (tasks/task_definition.h: Windows' own XML reader) and the Task
// Scheduler's changes (tasks/task_scheduler.h). Given to the kind, so that
// its sweep, its look and its restore run on the host stand-in against a
// fake, which has neither XmlLite nor a Task Scheduler; the system's own
// (SystemTasks) is the Windows units on Windows, and on the stand-in one
// that reads nothing and changes nothing.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "folders/rooted_file.h"
#include "tasks/task_scheduler.h"

// One definition as the kind judges it.
struct TaskFacts {
  // StartsAtLogonOrBoot: enabled, a logon, boot, connect or unlock trigger
  // and an Exec action.
  bool starts = false;
  unsigned triggers = 0;              // TaskTriggerKind bits
  std::vector<std::wstring> commands;  // each Exec action's command line (TaskCommandLine)
  std::string bytes;                   // the definition as read
  StoredPrincipal principal;           // as the definition names it
  bool principal_read = false;
};

class TaskSystem {
 public:
  virtual ~TaskSystem() = default;
  // The task store's folder (a full path).
  virtual std::wstring StorePath() const = 0;
  // Reads the definition at `relative` below `store`. False, with `*why`
  // (the refusal named: its call or check and error), when it cannot be
  // judged.
  virtual bool Read(const FileRoot& store, const std::wstring& relative, TaskFacts* facts,
                    std::wstring* why) const = 0;
  // What the definition `bytes` holds (a kept one), the same way.
  virtual bool Parse(const std::string& bytes, TaskFacts* facts, std::wstring* why) const = 0;
  virtual TaskChange Disable(const std::wstring& path, const StoredPrincipal* stored) const = 0;
  virtual TaskChange Enable(const std::wstring& path, const StoredPrincipal* stored) const = 0;
  virtual TaskChange RegisterKept(const std::wstring& path, const std::wstring& definition,
                                  const std::wstring& security, const StoredPrincipal* stored) const = 0;
  // The trigger kinds as the companion shows them (TriggerKindsText).
  virtual std::wstring TriggerKinds(unsigned kinds) const = 0;
};

// The system's own.
const TaskSystem& SystemTasks();
