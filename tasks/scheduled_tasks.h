// Scheduled tasks that start a program at a logon, at boot or when a
// session is connected or unlocked, as a kind of place (scan/place_kind.h):
// machine-wide only, since the Task Scheduler's tasks are the machine's,
// so only the lists that reach machine-wide places reach them (the
// administrators' and the machine policy's); a user's own lists never
// touch a task, his own included.
//
// - Its entries are the store's definitions (tasks/task_store.h; the
//   system's own under \Microsoft\Windows never listed) that are enabled,
//   have such a trigger and an Exec action: named by the task's path
//   ("\Folder\Name"), each Exec action's command line as a Run value would
//   hold it (tasks/task_definition.h). A task of several actions is one
//   entry, matched when any of its command lines matches.
// - A listed task is turned off through the Task Scheduler
//   (tasks/task_scheduler.h), never deleted; once it is, the Task
//   Scheduler's own definition is kept in the quarantine
//   (folders/quarantine.h) where it is whole, else the store's bytes, with
//   whom it runs as only where the Task Scheduler's text names the same
//   principal (KeptDefinition), and the record says 無効化. A definition that cannot be read (a
//   reparse point, too large, a document the reader refuses), a path the
//   Task Scheduler would not take, or a change that does not take, is a
//   refusal. In audit mode nothing changes.
// - The store is the 64-bit system's own System32\Tasks: for the 32-bit
//   build on 64-bit Windows, its reads and its watch run with the file
//   system's redirection off (folders/rooted_file.h, RootView::kNative).
// - A definition is read again only when its file's size or write time
//   changed since it was last read: a scan that finds nothing changed
//   reads the store's listing alone.
// - The store is watched (a change notification on its folder, subtree):
//   a listed task registered or enabled again is turned off at once.
// - A restore enables the task again, only where the task at its path
//   names the kept one's principal and command lines, or registers the
//   kept definition where the task has gone, only while it names whom the
//   Task Scheduler said it ran as and with its kept security.
// - A walk that held entries back puts off the look at what appears.
#pragma once

#include "scan/place_kind.h"
#include "tasks/task_system.h"

// The kind acting through `system` (the tests' fake, or SystemTasks()).
// It stays the caller's, and outlives the kind.
std::unique_ptr<PlaceKind> MakeScheduledTasks(const TaskSystem& system);

// The places table's kind of tasks (ScheduledTaskEntries) acts through
// `system` from now on, which outlives it: the host tests' fake. It acts
// through SystemTasks() until then.
void UseTaskSystem(const TaskSystem& system);

// The store's notification of a name, a size or a write changed in it or
// below it, for the kind's watch.
class TaskStoreWatch : public ChangeWatch {
 public:
  explicit TaskStoreWatch(std::wstring store) : store_(std::move(store)) {}
  bool Arm() override;
  HANDLE Event() const override { return notification_.Get(); }
  // A notification is set again by FindNextChangeNotification alone.
  void Fired() override {}

 private:
  bool ArmOnce();

  std::wstring store_;
  OwnedChangeNotification notification_;
};
