#include "tasks/task_definition.h"

#include "folders/shortcut.h"

namespace {

// TASK_LOGON_TYPE's values (taskschd.h's), named here so that the reader
// needs no COM header.
enum : int {
  TASK_LOGON_PASSWORD_ = 1,
  TASK_LOGON_S4U_ = 2,
  TASK_LOGON_INTERACTIVE_TOKEN_ = 3,
  TASK_LOGON_GROUP_ = 4,
  TASK_LOGON_SERVICE_ACCOUNT_ = 5,
  TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD_ = 6,
};

// Where the reading is: which element of the Task Scheduler's is open at
// each depth that matters.
enum class Place {
  kOther,     // passed over, with everything in it
  kTask,      // the root
  kTriggers,
  kTrigger,   // one of the kinds counted
  kSettings,
  kActions,
  kExec,
  kPrincipals,
  kPrincipal,
  kRegistration,  // RegistrationInfo
  kValue,     // an element whose text is read
};

struct TriggerRead {
  unsigned kind = 0;
  bool session = false;  // SessionStateChangeTrigger: its StateChange decides the kind
  bool has_enabled = false;
  bool enabled = true;
  bool has_state = false;
  std::wstring state;
};

struct ExecRead {
  bool has_command = false;
  bool has_arguments = false;
  TaskExec exec;
};

class DefinitionReader {
 public:
  DefinitionReader(CappedXmlReader& xml, TaskDefinition* definition) : xml_(xml), definition_(definition) {}

  bool Read() {
    XmlNode node;
    while (xml_.Next(&node)) {
      if (!Take(node)) return false;
    }
    return xml_.Result().Read();
  }

 private:
  bool Take(const XmlNode& node) {
    switch (node.kind) {
      case XmlNode::kStart:
        return Start(node);
      case XmlNode::kEnd:
        return End(node);
      case XmlNode::kText:
        if (!places_.empty() && places_.back() == Place::kValue) text_ += node.text;
        return true;
    }
    return true;
  }

  Place Parent() const { return places_.empty() ? Place::kOther : places_.back(); }

  bool Start(const XmlNode& node) {
    const Place parent = Parent();
    if (parent == Place::kValue) return xml_.Refuse("element inside a value");
    const bool ours = node.ns == kTaskNamespace;
    Place place = Place::kOther;
    if (places_.empty()) {
      if (!ours || node.name != L"Task") return xml_.Refuse("root element");
      place = Place::kTask;
    } else if (!ours || parent == Place::kOther) {
      place = Place::kOther;
    } else if (parent == Place::kTask) {
      if (node.name == L"Triggers") place = Once(&seen_triggers_) ? Place::kTriggers : Refused();
      if (node.name == L"Settings") place = Once(&seen_settings_) ? Place::kSettings : Refused();
      if (node.name == L"Actions") place = Once(&seen_actions_) ? Place::kActions : Refused();
      if (node.name == L"Principals") place = Once(&seen_principals_) ? Place::kPrincipals : Refused();
      if (node.name == L"RegistrationInfo") place = Once(&seen_registration_) ? Place::kRegistration : Refused();
    } else if (parent == Place::kRegistration) {
      if (node.name == L"SecurityDescriptor") place = Once(&seen_security_) ? Place::kValue : Refused();
    } else if (parent == Place::kPrincipals) {
      // The Task Scheduler takes one principal a task.
      if (node.name == L"Principal") place = Once(&seen_principal_) ? Place::kPrincipal : Refused();
    } else if (parent == Place::kPrincipal) {
      if (node.name == L"UserId") place = Once(&seen_user_) ? Place::kValue : Refused();
      if (node.name == L"GroupId") place = Once(&seen_group_) ? Place::kValue : Refused();
      if (node.name == L"LogonType") place = Once(&seen_logon_) ? Place::kValue : Refused();
    } else if (parent == Place::kTriggers) {
      if (++triggers_ > kMostTaskTriggers) return xml_.Refuse("triggers");
      trigger_ = TriggerRead();
      if (node.name == L"LogonTrigger") trigger_.kind = kLogonTrigger;
      if (node.name == L"BootTrigger") trigger_.kind = kBootTrigger;
      trigger_.session = node.name == L"SessionStateChangeTrigger";
      if (trigger_.kind != 0 || trigger_.session) place = Place::kTrigger;
    } else if (parent == Place::kTrigger) {
      if (node.name == L"Enabled") place = Once(&trigger_.has_enabled) ? Place::kValue : Refused();
      if (node.name == L"StateChange" && trigger_.session) {
        place = Once(&trigger_.has_state) ? Place::kValue : Refused();
      }
    } else if (parent == Place::kSettings) {
      if (node.name == L"Enabled") place = Once(&seen_enabled_) ? Place::kValue : Refused();
    } else if (parent == Place::kActions) {
      if (++actions_ > kMostTaskActions) return xml_.Refuse("actions");
      if (node.name == L"Exec") {
        exec_ = ExecRead();
        place = Place::kExec;
      }
    } else if (parent == Place::kExec) {
      if (node.name == L"Command") place = Once(&exec_.has_command) ? Place::kValue : Refused();
      if (node.name == L"Arguments") place = Once(&exec_.has_arguments) ? Place::kValue : Refused();
    }
    if (refused_ != nullptr) return xml_.Refuse(refused_);
    if (place == Place::kValue) text_.clear();
    places_.push_back(place);
    names_.push_back(node.name);
    return true;
  }

  bool End(const XmlNode&) {
    const Place place = places_.back();
    const std::wstring name = names_.back();
    places_.pop_back();
    names_.pop_back();
    const Place parent = Parent();
    if (place == Place::kValue) return Value(parent, name);
    if (place == Place::kTrigger) return EndTrigger();
    if (place == Place::kPrincipal) return EndPrincipal();
    if (place == Place::kExec) {
      if (!exec_.has_command || exec_.exec.command.empty()) return xml_.Refuse("Exec/Command");
      definition_->actions.push_back(exec_.exec);
    }
    return true;
  }

  bool Value(Place parent, const std::wstring& name) {
    if (parent == Place::kTrigger && name == L"Enabled") {
      return ParseXmlBoolean(text_, &trigger_.enabled) || xml_.Refuse("Triggers/Enabled");
    }
    if (parent == Place::kTrigger) {
      trigger_.state = XmlCollapsed(text_);
      return true;
    }
    if (parent == Place::kSettings) {
      return ParseXmlBoolean(text_, &definition_->enabled) || xml_.Refuse("Settings/Enabled");
    }
    if (parent == Place::kRegistration) {
      definition_->principal.security = XmlCollapsed(text_);
      return true;
    }
    if (parent == Place::kPrincipal) {
      if (name == L"LogonType") {
        logon_ = XmlCollapsed(text_);
      } else {
        definition_->principal.account = XmlCollapsed(text_);
      }
      return true;
    }
    if (name == L"Command") {
      exec_.exec.command = text_;
    } else {
      exec_.exec.arguments = text_;
    }
    return true;
  }

  bool EndTrigger() {
    unsigned kind = trigger_.kind;
    if (trigger_.session) {
      if (!trigger_.has_state) return xml_.Refuse("SessionStateChangeTrigger/StateChange");
      const std::wstring& state = trigger_.state;
      if (state == L"ConsoleConnect" || state == L"RemoteConnect") {
        kind = kConnectTrigger;
      } else if (state == L"SessionUnlock") {
        kind = kUnlockTrigger;
      } else if (state != L"ConsoleDisconnect" && state != L"RemoteDisconnect" && state != L"SessionLock") {
        return xml_.Refuse("SessionStateChangeTrigger/StateChange");
      }
    }
    if (trigger_.enabled) definition_->triggers |= kind;
    return true;
  }

  bool EndPrincipal() {
    if (seen_user_ && seen_group_) return xml_.Refuse("Principal: UserId and GroupId");
    if ((seen_user_ || seen_group_) && definition_->principal.account.empty()) return xml_.Refuse("Principal/UserId");
    int type = 0;
    if (seen_group_) {
      if (seen_logon_) return xml_.Refuse("Principal/LogonType");
      type = TASK_LOGON_GROUP_;
    } else if (!seen_logon_) {
      const std::wstring& id = definition_->principal.account;
      const bool service = id == L"S-1-5-18" || id == L"S-1-5-19" || id == L"S-1-5-20";
      type = service ? TASK_LOGON_SERVICE_ACCOUNT_ : TASK_LOGON_INTERACTIVE_TOKEN_;
    } else if (logon_ == L"InteractiveToken") {
      type = TASK_LOGON_INTERACTIVE_TOKEN_;
    } else if (logon_ == L"S4U") {
      type = TASK_LOGON_S4U_;
    } else if (logon_ == L"Password") {
      type = TASK_LOGON_PASSWORD_;
    } else if (logon_ == L"InteractiveTokenOrPassword") {
      type = TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD_;
    } else {
      return xml_.Refuse("Principal/LogonType");
    }
    definition_->principal.logon_type = type;
    definition_->principal_read = true;
    return true;
  }

  // Whether an element the Task Scheduler takes once is seen the first
  // time; marks it seen.
  bool Once(bool* seen) {
    if (*seen) return false;
    *seen = true;
    return true;
  }
  Place Refused() {
    refused_ = "element twice";
    return Place::kOther;
  }

  CappedXmlReader& xml_;
  TaskDefinition* definition_;
  std::vector<Place> places_;
  std::vector<std::wstring> names_;
  std::wstring text_;
  const char* refused_ = nullptr;
  bool seen_triggers_ = false, seen_settings_ = false, seen_actions_ = false, seen_enabled_ = false;
  bool seen_principals_ = false, seen_principal_ = false, seen_user_ = false, seen_group_ = false, seen_logon_ = false;
  bool seen_registration_ = false, seen_security_ = false;
  std::wstring logon_;
  size_t triggers_ = 0, actions_ = 0;
  TriggerRead trigger_;
  ExecRead exec_;
};

}  // namespace

std::wstring TaskCommandLine(const TaskExec& exec) {
  if (!exec.command.empty() && exec.command.front() == L'"') {
    return exec.arguments.empty() ? exec.command : exec.command + L" " + exec.arguments;
  }
  return CommandLineOf(exec.command, exec.arguments);
}

std::wstring TriggerKindsText(unsigned kinds) {
  static const struct {
    unsigned kind;
    const wchar_t* text;
  } kTexts[] = {{kLogonTrigger, L"logon"}, {kBootTrigger, L"boot"}, {kConnectTrigger, L"connect"},
                {kUnlockTrigger, L"unlock"}};
  std::wstring text;
  for (const auto& entry : kTexts) {
    if ((kinds & entry.kind) == 0) continue;
    if (!text.empty()) text += L", ";
    text += entry.text;
  }
  return text;
}

bool StartsAtLogonOrBoot(const TaskDefinition& definition) {
  return definition.enabled && definition.triggers != 0 && !definition.actions.empty();
}

XmlResult ParseTaskDefinition(const std::string& bytes, TaskDefinition* definition) {
  definition->triggers = 0;
  definition->enabled = true;
  definition->actions.clear();
  CappedXmlReader xml;
  const XmlResult begun = xml.Begin(bytes, kDeepestTaskDefinition);
  if (!begun.Read()) return begun;
  DefinitionReader reader(xml, definition);
  if (!reader.Read()) {
    definition->triggers = 0;
    definition->actions.clear();
  }
  return xml.Result();
}

TaskDefinitionRead ReadTaskDefinition(const FileRoot& store, const std::wstring& relative,
                                      TaskDefinition* definition) {
  TaskDefinitionRead read;
  read.file = store.ReadWhole(relative, kLongestTaskDefinition, &definition->bytes);
  if (!read.file.Read()) {
    definition->triggers = 0;
    definition->actions.clear();
    return read;
  }
  read.xml = ParseTaskDefinition(definition->bytes, definition);
  return read;
}
