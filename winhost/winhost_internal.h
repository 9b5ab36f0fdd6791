// Shared between the stand-in's own files only.
#pragma once

namespace winhost {

void ResetServices();
void ResetAccounts();
void ResetSync();

}  // namespace winhost
