#include "tasks/task_definition.h"
#include "tasks/task_scheduler.h"
#include "tasks/task_system.h"

namespace {

class WindowsTasks : public TaskSystem {
 public:
  std::wstring StorePath() const override {
    wchar_t path[MAX_PATH];
    const DWORD length = ExpandEnvironmentStringsW(L"%SystemRoot%\\System32\\Tasks", path, MAX_PATH);
    return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(path);
  }
  bool Read(const FileRoot& store, const std::wstring& relative, TaskFacts* facts, std::wstring* why) const override {
    TaskDefinition definition;
    const TaskDefinitionRead read = ReadTaskDefinition(store, relative, &definition);
    if (!read.Read()) {
      *why = read.Describe();
      return false;
    }
    Take(&definition, facts);
    return true;
  }
  bool Parse(const std::string& bytes, TaskFacts* facts, std::wstring* why) const override {
    TaskDefinition definition;
    const XmlResult parsed = ParseTaskDefinition(bytes, &definition);
    if (!parsed.Read()) {
      *why = parsed.Describe();
      return false;
    }
    definition.bytes = bytes;
    Take(&definition, facts);
    return true;
  }
  static void Take(TaskDefinition* taken, TaskFacts* facts) {
    TaskDefinition& definition = *taken;
    facts->starts = StartsAtLogonOrBoot(definition);
    facts->triggers = definition.triggers;
    facts->commands.clear();
    for (const TaskExec& exec : definition.actions) facts->commands.push_back(TaskCommandLine(exec));
    facts->bytes.swap(definition.bytes);
    facts->principal = definition.principal;
    facts->principal_read = definition.principal_read;
  }
  TaskChange Disable(const std::wstring& path, const StoredPrincipal* stored) const override {
    return DisableTask(path, stored);
  }
  TaskChange Enable(const std::wstring& path, const StoredPrincipal* stored) const override {
    return EnableTask(path, stored);
  }
  TaskChange RegisterKept(const std::wstring& path, const std::wstring& definition, const std::wstring& security,
                          const StoredPrincipal* stored) const override {
    return RegisterKeptDefinition(path, definition, security, stored);
  }
  std::wstring TriggerKinds(unsigned kinds) const override { return TriggerKindsText(kinds); }
};

}  // namespace

const TaskSystem& SystemTasks() {
  static const WindowsTasks tasks;
  return tasks;
}
