// The values of a registry key as a kind of place (scan/place_kind.h): the
// Run keys and their kin (registry/layout.h), machine-wide in each
// registry view and below each user's hive. Each listed value found there
// (its name as the registry matches names, its exact command line) is
// deleted through the key opened once a scan, with the rights to read and
// delete values only, as the service (scan/sweep.h); what appears there is
// told by each value's type and data, a key not written since it was read
// whole being not read again (scan/appearances.h). A user's own list
// reaches a key of his only where he may delete values himself
// (scan/user_rights.h). The machine-wide keys are watched for changes; a
// restored entry is written back as it was listed.
#pragma once

#include <windows.h>

#include "base/owned.h"
#include "scan/place_kind.h"

// The watch of one key (root\path, or the root itself when `path` is
// null) for the changes of `filter`: opened with KEY_NOTIFY in `view`.
class KeyWatch : public ChangeWatch {
 public:
  KeyWatch(HKEY root, const char* path, REGSAM view, DWORD filter, bool subtree);

  bool Arm() override;
  HANDLE Event() const override { return event_.Get(); }
  void Fired() override;

 private:
  bool ArmOnce();
  HKEY Key() const { return path_ == nullptr ? root_ : key_.Get(); }

  HKEY root_;
  const char* path_;
  REGSAM view_;
  DWORD filter_;
  bool subtree_;
  OwnedKey key_;
  OwnedHandle event_;
};
