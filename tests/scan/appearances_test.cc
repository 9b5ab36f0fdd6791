// What appears in the covered places without a list naming it: one event
// an appearance or change, never for the inventory, never for a listed
// entry, in bounded memory.
#include <gtest/gtest.h>
#include <winhost.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "registry/layout.h"
#include "resources/events.h"
#include "scan/appearances.h"
#include "record/events.h"
#include "record/record.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"
#include "support/accounts.h"
#include "support/appeared.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"

namespace {

const std::string kAdmin = "S-1-5-21-9-9-9-500";
const std::string kUser = "S-1-5-21-9-9-9-1001";
const char* const kOnce = kStartPlaces[1].path;

class AppearancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    winhost::SetModulePath(dir_.Path() + "/gatewicksrv.exe");
    DeclareUser(kAdmin, L"admin", true);
    DeclareUser(kUser, L"user", false);
    PutKey(HKEY_CURRENT_USER, kSettingsPath);
    PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("run\0runonce\0\0", 13));
    PutString(HKEY_USERS, kAdmin + "\\" + kSettingsPath + "\\lrun", "Listed", "C:\\listed.exe");
    PutString(HKEY_USERS, kUser + "\\" + kSettingsPath + "\\crun", "Mine", "C:\\mine.exe");
    PutString(HKEY_LOCAL_MACHINE, kRunPath, "Already", "C:\\already.exe");
    PutString(HKEY_USERS, kUser + "\\" + kRunPath, "AlreadyMine", "C:\\a.exe");
    OpenEventSource();
    SetEventWindow(10000);
  }
  void TearDown() override {
    CloseScanning();
    winhost::ResetAll();
  }
  static void ScanAfter(DWORD milliseconds) {
    winhost::AdvanceTicks(milliseconds);
    EXPECT_TRUE(Scan());
  }

  TempDirectory dir_;
};

TEST_F(AppearancesTest, OneEventAnAppearanceOrChangeNeverForTheInventoryOrAListedEntry) {
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>{}, AppearedEvents()) << "what stood at the start is the inventory";

  PutString(HKEY_LOCAL_MACHINE, kOnce, "Adware", "C:\\ad.exe");
  // Named by a list with another command line: a decoy silences nothing.
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Listed", "C:\\other.exe");
  PutString(HKEY_USERS, kUser + "\\" + kSettingsPath + "\\crun", "Evil", "C:\\decoy.exe");
  PutString(HKEY_USERS, kUser + "\\" + kRunPath, "Evil", "C:\\evil.exe");
  PutString(HKEY_USERS, kUser + "\\" + kOnce, "Toolbar", "C:\\tb.exe");
  PutString(HKEY_USERS, kUser + "\\" + kRunPath, "Mine", "C:\\mine.exe");  // listed: deleted
  ScanAfter(20000);
  ScanAfter(20000);  // the same again: nothing new
  EXPECT_EQ((std::vector<std::string>{"Listed|C:\\other.exe|HKEY_LOCAL_MACHINE - run",
                                      "Adware|C:\\ad.exe|HKEY_LOCAL_MACHINE - runonce",
                                      "Evil|C:\\evil.exe|" + kUser + " - run",
                                      "Toolbar|C:\\tb.exe|" + kUser + " - runonce"}),
            AppearedEvents());

  PutString(HKEY_LOCAL_MACHINE, kOnce, "Adware", "C:\\ad.exe /again");
  ScanAfter(20000);
  EXPECT_EQ("Adware|C:\\ad.exe /again|HKEY_LOCAL_MACHINE - runonce", AppearedEvents().back());
  EXPECT_EQ(5u, AppearedEvents().size());
}

// A listed entry the sweep tried and left standing (in audit mode, or
// refused) is the list's, never an appearance, at that scan or later.
TEST_F(AppearancesTest, AListedEntryThatStaysIsNoAppearance) {
  struct Case {
    const char* what;
    bool audit;
    HKEY root;
    std::string run;  // where the listed entry is put
    std::string name;
    const char* command;
  } cases[] = {
      {"his own, in audit mode", true, HKEY_USERS, kUser + "\\" + kRunPath, "Mine", "C:\\mine.exe"},
      {"an administrator's, refused by the key", false, HKEY_LOCAL_MACHINE, kRunPath, "Listed",
       "C:\\listed.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.audit) PutString(HKEY_CURRENT_USER, kSettingsPath, kModeValue, "audit");
    if (!c.audit) {
      ASSERT_TRUE(winhost::DenyKeyAccess(c.root, c.run.c_str(), winhost::kDenyValueDelete));
    }
    EXPECT_TRUE(Scan());
    PutString(c.root, c.run, c.name.c_str(), c.command);
    ScanAfter(20000);
    ScanAfter(20000);
    EXPECT_TRUE(HasValue(c.root, c.run, c.name.c_str()));
    EXPECT_EQ(std::vector<std::string>{}, AppearedEvents());
  }
}

// A hive loaded later is inventoried when it first appears; one that goes
// is forgotten.
TEST_F(AppearancesTest, AHiveIsInventoriedWhenItLoadsAndForgottenWhenItGoes) {
  EXPECT_TRUE(Scan());
  const size_t remembered = RememberedPlaceEntries();
  const std::string later = "S-1-5-21-9-9-9-1002";
  PutString(HKEY_USERS, later + "\\" + kRunPath, "HisAlready", "C:\\h.exe");
  ScanAfter(20000);
  EXPECT_EQ(std::vector<std::string>{}, AppearedEvents());
  EXPECT_EQ(remembered + 1, RememberedPlaceEntries());
  DeleteTree(HKEY_USERS, later);
  ScanAfter(20000);
  EXPECT_EQ(remembered, RememberedPlaceEntries());
}

// The memory of a place is bounded, however many entries a user puts
// there: past kMostRememberedAPlace, one event says what is not watched.
TEST_F(AppearancesTest, APlaceHoldsNoMoreThanItsShareOfMemory) {
  const std::string run = kUser + "\\" + kRunPath;
  TestKey key(HKEY_USERS, run, KEY_ALL_ACCESS, true, Here());
  for (size_t i = 0; i <= kMostRememberedAPlace; ++i) {
    const std::wstring name = L"Flood" + std::to_wstring(i);
    const std::wstring data = L"C:\\f.exe";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                            DWORD((data.size() + 1) * sizeof(wchar_t))))
        << "RegSetValueExW";
  }
  EXPECT_TRUE(Scan());
  ScanAfter(20000);
  EXPECT_LE(RememberedPlaceEntries(), 2 * kMostRememberedAPlace);
  std::vector<std::string> large;
  for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
    if (e.id == MSG_PLACE_TOO_LARGE) large.push_back(std::string(e.strings[0].begin(), e.strings[0].end()));
  }
  EXPECT_EQ(std::vector<std::string>{kUser + " - run"}, large) << "once, for that place";

  // However many values it holds, a scan reads no more than its share, and
  // none of a key unchanged since it was read.
  // (Each list holds one entry: reads past the first are the place's.)
  size_t reads = 0;
  winhost::SetValueEnumeratedHook([&](HKEY, DWORD index) { reads += index > 0; });
  PutString(HKEY_USERS, run, "Flood0", "C:\\changed.exe");
  ScanAfter(20000);
  EXPECT_LE(reads, kMostRememberedAPlace);
  reads = 0;
  ScanAfter(20000);
  winhost::SetValueEnumeratedHook(nullptr);
  EXPECT_EQ(0u, reads) << "unchanged places are not read again";
}

// A key that changes while it is read (a value before the reader's position
// deleted shifts the rest) hides an entry from that read: it is not taken
// for gone, and so never reported again as new.
TEST_F(AppearancesTest, AnEntryThatStandsStillIsOneAppearanceWhileItsKeyChanges) {
  const std::string run = kUser + "\\" + kRunPath;
  for (const char* name : {"B1", "B2", "B3"}) PutString(HKEY_USERS, run, name, "C:\\b.exe");
  EXPECT_TRUE(Scan());
  PutString(HKEY_USERS, run, "New", "C:\\new.exe");
  bool deleted = false, busy = false;
  winhost::SetValueEnumeratedHook([&](HKEY read, DWORD index) {
    if (deleted || busy) return;
    // Only once the place itself is being read, at its first value.
    busy = true;
    wchar_t name[32];
    DWORD size = 32;
    const bool place = RegEnumValueW(read, index, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       std::wstring(name) == L"AlreadyMine";
    busy = false;
    if (!place) return;
    deleted = true;
    TestKey key(HKEY_USERS, run, KEY_ALL_ACCESS, false, Here());
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.Get(), L"AlreadyMine")) << "RegDeleteValueW";
  });
  ScanAfter(20000);
  winhost::SetValueEnumeratedHook(nullptr);
  ASSERT_TRUE(deleted);
  ScanAfter(20000);
  ScanAfter(20000);
  EXPECT_EQ(std::vector<std::string>{"New|C:\\new.exe|" + kUser + " - run"}, AppearedEvents());
}

// A place that cannot be read is said once, not silently never looked at.
TEST_F(AppearancesTest, APlaceThatCannotBeReadIsSaidOnce) {
  const std::string once = kUser + "\\" + kOnce;
  PutKey(HKEY_USERS, once);
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_USERS, once.c_str(), winhost::kDenyOpen));
  EXPECT_TRUE(Scan());
  ScanAfter(20000);
  size_t said = 0;
  for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
    if (e.id == MSG_PLACE_UNREADABLE) {
      ++said;
      EXPECT_EQ(std::wstring(once.begin(), once.begin() + kUser.size()) + L" - runonce", e.strings.at(0));
    }
  }
  EXPECT_EQ(1u, said);
}

// A change seen within the window of the entry's last event is told once
// the window has passed: never lost.
TEST_F(AppearancesTest, AChangeWithinTheWindowIsToldLater) {
  EXPECT_TRUE(Scan());
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Quick", "C:\\q.exe");
  ScanAfter(20000);
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Quick", "C:\\q.exe /changed");
  ScanAfter(1000);
  EXPECT_EQ(std::vector<std::string>{"Quick|C:\\q.exe|HKEY_LOCAL_MACHINE - run"}, AppearedEvents());
  ScanAfter(20000);
  ScanAfter(20000);
  EXPECT_EQ((std::vector<std::string>{"Quick|C:\\q.exe|HKEY_LOCAL_MACHINE - run",
                                      "Quick|C:\\q.exe /changed|HKEY_LOCAL_MACHINE - run"}),
            AppearedEvents());
}

}  // namespace

namespace {

// A place of entries a test makes, counting how often each is read.
class CountedEntry : public AppearingEntry {
 public:
  const std::wstring& Name() const override { return name; }
  uint64_t Stamp() const override { return stamp; }
  bool Read(DWORD* type, const BYTE** data, DWORD* size, std::wstring* read_command) override {
    ++reads;
    *type = REG_SZ;
    *data = reinterpret_cast<const BYTE*>(command.c_str());
    *size = DWORD((command.size() + 1) * sizeof(wchar_t));
    *read_command = command;
    return true;
  }
  std::wstring name, command;
  uint64_t stamp = 1;
  size_t reads = 0;
};
class CountedPlace : public AppearingPlace {
 public:
  DWORD OpenError() const override { return ERROR_SUCCESS; }
  bool PlaceStamp(uint64_t* stamp) override {
    *stamp = 0;  // read at every look, as a folder is
    return true;
  }
  bool Enumerate(const std::function<bool(AppearingEntry&)>& visit) override {
    for (CountedEntry& entry : entries) {
      if (!visit(entry)) return false;
    }
    return true;
  }
  bool StillStamped(uint64_t) override { return true; }
  ActingAs* Acting() override { return nullptr; }
  size_t Reads() const {
    size_t reads = 0;
    for (const CountedEntry& entry : entries) reads += entry.reads;
    return reads;
  }
  std::vector<CountedEntry> entries;
};

// Appearances past the user's allowance wait to be told: they are not
// opened and read again at every look while they wait, and are told from
// what was read, each once, when the allowance allows.
TEST_F(AppearancesTest, AppearancesNotYetToldAreNotReadAgainAtEveryLook) {
  const std::string label = kUser + " - startup";
  CountedPlace place;
  const ListedNames named;
  const auto look = [&] {
    BeginScanRecord();
    BeginObserving();
    ObservePlace(place, label, named, true, kUser.c_str());
    EndObserving(true);
    EndScanRecord(true);
  };
  look();  // the inventory: empty
  for (int i = 0; i < 300; ++i) {
    CountedEntry entry;
    entry.name = L"Flood" + std::to_wstring(i) + L".lnk";
    entry.command = L"C:\\flood\\" + std::wstring(200, L'x') + std::to_wstring(i) + L".exe";
    place.entries.push_back(entry);
  }
  look();
  EXPECT_EQ(300u, place.Reads());
  const size_t told = AppearedEvents().size();
  ASSERT_GT(told, 0u);
  ASSERT_LT(told, 300u) << "the allowance must hold some back";
  for (int scan = 0; scan < 5; ++scan) {
    winhost::AdvanceTicks(20000);
    look();
  }
  EXPECT_EQ(300u, place.Reads()) << "waiting appearances read again";
  EXPECT_EQ(told, AppearedEvents().size());

  // A waiting entry that changes is read anew.
  place.entries[299].command += L" /changed";
  place.entries[299].stamp = 2;
  for (int hour = 0; hour < 30 && AppearedEvents().size() < 300; ++hour) {
    winhost::AdvanceTicks(kRecordHour);
    look();
  }
  EXPECT_EQ(301u, place.Reads());
  const std::vector<std::string> events = AppearedEvents();
  ASSERT_EQ(300u, events.size());
  EXPECT_EQ("Flood0.lnk|C:\\flood\\" + std::string(200, 'x') + "0.exe|" + label, events[0]);
  EXPECT_EQ(1, std::count(events.begin(), events.end(),
                          "Flood299.lnk|C:\\flood\\" + std::string(200, 'x') + "299.exe /changed|" + label));
}

}  // namespace
