// The lists of one scope opened for a kind's entry-driven sweep (the files
// of a folder, packaged startup tasks, scheduled tasks): each list's key
// with its entries, and its pattern list read through the same list in
// force, so that it reaches exactly what its sibling reaches
// (scan/list_rules.h). A list that is missing and has no patterns reaches
// nothing and is left out; the patterns it refuses are said then.
#pragma once

#include <memory>
#include <vector>

#include "base/owned.h"
#include "scan/list_entries.h"
#include "scan/list_rules.h"
#include "scan/lists_in_force.h"
#include "scan/sweep.h"

struct OpenedList {
  const ListInForce* list;
  OwnedKey key;
  std::unique_ptr<ListEntries> entries;
  // Its patterns: the scope's (ScopeBudgets::PatternsOf), or its own.
  ScopePatterns* patterns;
  std::unique_ptr<ScopePatterns> own_patterns;
};

// `lists` in order, each opened as above, its entries written with
// variables expanded through `variables`, its patterns charged to its
// owner's budget of `budgets` and read once for the scope there (null:
// each its own, read now).
std::vector<OpenedList> OpenListsOfScope(const std::vector<const ListInForce*>& lists,
                                         ScopeVariablesOnce* variables, ScopeBudgets* budgets);

// A sweep's options for one of the scope's lists: its requester, the
// account its attempts are charged to, and whether it is the owner's own.
SweepOptions OptionsForList(const ListInForce& list, const SweepOptions& options);
