// The host stand-in's: no XML reader and no Task Scheduler, so nothing is
// read (each definition a refusal, said as such) and nothing is changed.
#include "tasks/task_system.h"

namespace {

TaskChange NoScheduler() {
  TaskChange change;
  change.outcome = TaskOutcome::kRefused;
  change.refusal = TaskRefusal::kCall;
  change.call = "ITaskService";
  change.error = HRESULT(0x80040154L);  // REGDB_E_CLASSNOTREG
  return change;
}

class NoTasks : public TaskSystem {
 public:
  std::wstring StorePath() const override { return std::wstring(); }
  bool Read(const FileRoot&, const std::wstring&, TaskFacts*, std::wstring* why) const override {
    *why = L"XmlLite: not on this system";
    return false;
  }
  bool Parse(const std::string&, TaskFacts*, std::wstring* why) const override {
    *why = L"XmlLite: not on this system";
    return false;
  }
  TaskChange Disable(const std::wstring&, const StoredPrincipal*) const override { return NoScheduler(); }
  TaskChange Enable(const std::wstring&, const StoredPrincipal*) const override { return NoScheduler(); }
  TaskChange RegisterKept(const std::wstring&, const std::wstring&, const std::wstring&,
                          const StoredPrincipal*) const override {
    return NoScheduler();
  }
  std::wstring TriggerKinds(unsigned) const override { return std::wstring(); }
};

}  // namespace

const TaskSystem& SystemTasks() {
  static const NoTasks tasks;
  return tasks;
}
