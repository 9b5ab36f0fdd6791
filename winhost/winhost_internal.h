// Shared between the stand-in's own files only.
#pragma once

namespace winhost {

void ResetServices();

}  // namespace winhost
