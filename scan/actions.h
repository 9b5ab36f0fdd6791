// What the service will do with one entry of a covered place: the one
// table of the verdicts' actions (scan/verdicts.h) and of why a kind keeps
// an entry its lists name (scan/place_kind.h), each with the word the
// companion prints.
#pragma once

enum class Action {
  kNone,              // no list names it
  kDelete,            // a list in force names it, command line and all
  kAudit,             // so, in audit mode: logged, not deleted
  kDiffers,           // named, with another command line: kept
  kNotAdministrator,  // only the viewer's machine list names it, and he is no administrator
  kNoSettings,        // only the viewer's lists name it, and the service's settings key is missing
  kNotHisToChange,    // only its owner's own list names it, and the place's rules deny him deleting values
  kRightsUnknown,     // so, and his rights there cannot be told: the service records a refusal
  kNeverMoved,        // a file of a Startup folder that is a link or lies outside it: a refusal
  kNotReached,        // a file the rights the service acts with there do not reach: a refusal
  kTooLarge,          // a file larger than the quarantine takes: a refusal
  kUnreadable,        // a file that cannot be read to be judged: a refusal
  kNameNotKept,       // a name the quarantine cannot keep an item of, never put back: a refusal
  kNotJudged,         // its patterns' budget a scan (scan/list_rules.h, ScopeBudgets) spent before it was judged
};
// "none", "delete", "audit", "kept: differs", "kept: not an administrator",
// "kept: service settings key missing", "kept: not the user's to change",
// "kept: the user's rights there cannot be told", "kept: a link, never moved",
// "kept: the rights acted with do not reach it", "kept: too large to keep",
// "kept: cannot be read", "kept: a name that could not be put back",
// "not judged: the patterns' budget is spent".
const char* ActionWord(Action action);
