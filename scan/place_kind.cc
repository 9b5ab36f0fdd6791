#include "scan/place_kind.h"

#include <algorithm>

std::vector<const PlaceKind*> KindsOf(unsigned places) {
  std::vector<const PlaceKind*> kinds;
  for (const StartPlace& place : kStartPlaces) {
    if ((places & place.bit) == 0) continue;
    const PlaceKind* kind = &place.kind();
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  return kinds;
}

unsigned RowsOf(const PlaceKind& kind, unsigned places) {
  unsigned rows = 0;
  for (const StartPlace& place : kStartPlaces) {
    if ((places & place.bit) != 0 && &place.kind() == &kind) rows |= place.bit;
  }
  return rows;
}

ScopeActing ActingFor(const PlaceKind& kind, const PlaceScope& scope, UserRights* rights) {
  ScopeActing acting;
  if (!kind.ActsWithOwnersRights() || scope.MachineWide()) return acting;
  // A user's own place, acted in with his own rights only: without a token
  // of his (he is not logged on, or his SID cannot be told), nothing.
  acting.error = ERROR_INVALID_SID;
  acting.token = scope.hive.empty() ? nullptr : rights->ActingToken(scope.hive, &acting.error);
  acting.possible = acting.token != nullptr;
  return acting;
}
