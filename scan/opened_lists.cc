#include "scan/opened_lists.h"

#include <utility>

#include "registry/layout.h"
#include "registry/owned_key.h"

std::vector<OpenedList> OpenListsOfScope(const std::vector<const ListInForce*>& lists,
                                         ScopeVariablesOnce* variables, ScopeBudgets* budgets) {
  std::vector<OpenedList> open;
  for (const ListInForce* list : lists) {
    OwnedKey key;
    std::unique_ptr<ScopePatterns> own_patterns;
    ScopePatterns* patterns = budgets != nullptr ? budgets->PatternsOf(*list, variables) : nullptr;
    if (patterns == nullptr) {
      own_patterns.reset(new ScopePatterns);
      own_patterns->Read(list->root, list->path, list->mode, list->requester.empty(), variables);
      patterns = own_patterns.get();
    }
    if (OpenOwnedKey(list->root, list->path.c_str(), list->mode, &key) != ERROR_SUCCESS && patterns->Empty()) {
      SayPatternsRefused(ListKeyText(*list) + kPatternsSuffix, *patterns, list->Account());
      continue;
    }
    std::unique_ptr<ListEntries> entries(new ListEntries(key.Get(), variables));
    open.push_back({list, std::move(key), std::move(entries), patterns, std::move(own_patterns)});
  }
  return open;
}

SweepOptions OptionsForList(const ListInForce& list, const SweepOptions& options) {
  SweepOptions own = options;
  own.requester = list.Requester();
  own.account = list.Account();
  own.owners = list.Owner() != nullptr;
  return own;
}
