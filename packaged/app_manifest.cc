#include "packaged/app_manifest.h"

#include <algorithm>

#include "folders/shortcut.h"
#include "packaged/packages.h"
#include "registry/layout.h"

namespace {

const wchar_t kStartupCategory[] = L"windows.startupTask";
// The longest task id kept: it names a registry key of the user's state.
const size_t kLongestTaskId = 255;

bool IsTaskId(const std::wstring& id) {
  if (id.empty() || id.size() > kLongestTaskId) return false;
  if (id.front() == L' ' || id.back() == L' ') return false;
  for (wchar_t c : id) {
    // A backslash would name a key below another; a control character
    // nothing Windows shows.
    if (c < 0x20 || c == 0x7F || c == L'\\') return false;
  }
  return true;
}

// An executable named in the package: a plain relative path, either
// separator, ending in ".exe"; its backslashed form into `*relative`.
bool PackageRelativeExecutable(std::wstring path, std::wstring* relative) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  if (!IsPlainRelativeName(path)) return false;
  if (path.size() < 5 || !NamesMatchW(path.substr(path.size() - 4).c_str(), L".exe")) return false;
  *relative = path;
  return true;
}

bool IsStartupNamespace(const std::wstring& ns) { return ns == kDesktopNamespace || ns == kUap5Namespace; }

enum class Place { kOther, kPackage, kApplications, kApplication, kExtensions, kStartupExtension, kStartupTask };

class ManifestReader {
 public:
  ManifestReader(CappedXmlReader& xml, const std::wstring& family_name, const std::wstring& package_folder,
                 std::vector<PackagedStartupTask>* tasks)
      : xml_(xml), family_name_(family_name), package_folder_(package_folder), tasks_(tasks) {}

  bool Read() {
    XmlNode node;
    while (xml_.Next(&node)) {
      if (node.kind == XmlNode::kStart && !Start(node)) return false;
      if (node.kind == XmlNode::kEnd && !End()) return false;
    }
    if (!xml_.Result().Read()) return false;
    if (!identity_seen_) return xml_.Refuse("Identity");
    return true;
  }

 private:
  Place Parent() const { return places_.empty() ? Place::kOther : places_.back(); }

  bool Start(const XmlNode& node) {
    const Place parent = Parent();
    const bool foundation = node.ns == kFoundationNamespace;
    Place place = Place::kOther;
    if (places_.empty()) {
      if (!foundation || node.name != L"Package") return xml_.Refuse("root element");
      place = Place::kPackage;
    } else if (parent == Place::kPackage && foundation && node.name == L"Identity") {
      if (!Identity(node)) return false;
    } else if (parent == Place::kPackage && foundation && node.name == L"Applications") {
      place = Place::kApplications;
    } else if (parent == Place::kApplications && foundation && node.name == L"Application") {
      place = Place::kApplication;
      const std::wstring* executable = node.Attribute(L"", L"Executable");
      const std::wstring* parameters = node.Attribute(kUap10Namespace, L"Parameters");
      application_executable_ = executable != nullptr ? *executable : std::wstring();
      has_application_executable_ = executable != nullptr;
      application_parameters_ = parameters != nullptr ? *parameters : std::wstring();
    } else if (parent == Place::kApplication && foundation && node.name == L"Extensions") {
      place = Place::kExtensions;
    } else if (parent == Place::kExtensions && IsStartupNamespace(node.ns) && node.name == L"Extension") {
      const std::wstring* category = node.Attribute(L"", L"Category");
      if (category != nullptr && *category == kStartupCategory) {
        place = Place::kStartupExtension;
        const std::wstring* executable = node.Attribute(L"", L"Executable");
        const std::wstring* parameters = node.Attribute(kUap10Namespace, L"Parameters");
        has_extension_executable_ = executable != nullptr;
        extension_executable_ = executable != nullptr ? *executable : std::wstring();
        has_extension_parameters_ = parameters != nullptr;
        extension_parameters_ = parameters != nullptr ? *parameters : std::wstring();
        extension_tasks_ = 0;
      }
    } else if (parent == Place::kStartupExtension && IsStartupNamespace(node.ns) && node.name == L"StartupTask") {
      place = Place::kStartupTask;
      if (++extension_tasks_ > 1) return xml_.Refuse("StartupTask twice");
      if (!Task(node)) return false;
    }
    places_.push_back(place);
    return true;
  }

  bool End() {
    const Place place = places_.back();
    places_.pop_back();
    if (place == Place::kStartupExtension && extension_tasks_ == 0) return xml_.Refuse("StartupTask");
    return true;
  }

  bool Identity(const XmlNode& node) {
    if (identity_seen_) return xml_.Refuse("Identity twice");
    identity_seen_ = true;
    const std::wstring* name = node.Attribute(L"", L"Name");
    const std::wstring family_part = family_name_.substr(0, family_name_.find(L'_'));
    if (name == nullptr || !NamesMatchW(name->c_str(), family_part.c_str())) return xml_.Refuse("Identity/Name");
    return true;
  }

  bool Task(const XmlNode& node) {
    if (tasks_->size() >= kMostStartupTasks) return xml_.Refuse("startup tasks");
    PackagedStartupTask task;
    const std::wstring* id = node.Attribute(L"", L"TaskId");
    if (id == nullptr || !IsTaskId(*id)) return xml_.Refuse("StartupTask/TaskId");
    task.task_id = *id;
    for (const PackagedStartupTask& other : *tasks_) {
      if (NamesMatchW(other.task_id.c_str(), task.task_id.c_str())) return xml_.Refuse("TaskId twice");
    }
    task.name = family_name_ + L"!" + task.task_id;
    const std::wstring* enabled = node.Attribute(L"", L"Enabled");
    if (enabled != nullptr && !ParseXmlBoolean(*enabled, &task.enabled)) return xml_.Refuse("StartupTask/Enabled");
    const std::wstring* display = node.Attribute(L"", L"DisplayName");
    if (display != nullptr) task.display_name = *display;
    const bool own = has_extension_executable_;
    if (!own && !has_application_executable_) return xml_.Refuse("Executable");
    std::wstring relative;
    if (!PackageRelativeExecutable(own ? extension_executable_ : application_executable_, &relative)) {
      return xml_.Refuse("Executable");
    }
    task.executable = package_folder_ + L"\\" + relative;
    task.parameters = has_extension_parameters_ ? extension_parameters_ : application_parameters_;
    task.command_line = CommandLineOf(task.executable, task.parameters);
    tasks_->push_back(std::move(task));
    return true;
  }

  CappedXmlReader& xml_;
  const std::wstring& family_name_;
  const std::wstring& package_folder_;
  std::vector<PackagedStartupTask>* tasks_;
  std::vector<Place> places_;
  bool identity_seen_ = false;
  bool has_application_executable_ = false;
  std::wstring application_executable_, application_parameters_;
  bool has_extension_executable_ = false, has_extension_parameters_ = false;
  std::wstring extension_executable_, extension_parameters_;
  size_t extension_tasks_ = 0;
};

}  // namespace


XmlResult ParseAppManifest(const std::string& bytes, const std::wstring& family_name,
                           const std::wstring& package_folder, std::vector<PackagedStartupTask>* tasks) {
  tasks->clear();
  CappedXmlReader xml;
  const XmlResult begun = xml.Begin(bytes, kDeepestManifest);
  if (!begun.Read()) return begun;
  ManifestReader reader(xml, family_name, package_folder, tasks);
  if (!reader.Read()) tasks->clear();
  return xml.Result();
}

AppManifestRead ReadAppManifest(const FileRoot& package_root, const std::wstring& folder_name,
                                const std::wstring& family_name, std::vector<PackagedStartupTask>* tasks) {
  AppManifestRead read;
  tasks->clear();
  std::string bytes;
  read.file = package_root.ReadWhole(folder_name + L"\\" + kManifestName, kLongestManifest, &bytes);
  if (!read.file.Read()) return read;
  read.xml = ParseAppManifest(bytes, family_name, package_root.PathOf(folder_name), tasks);
  return read;
}
