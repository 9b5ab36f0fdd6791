// How the companion writes its text: UTF-8 inside (its sources are compiled
// so), and each reader gets it in what he can show.
#pragma once

#include <cstdio>
#include <string>

// UTF-8 text as the reader gets it: a console, every character, through the
// Unicode call; a file or a pipe, the ANSI code page's bytes, a character it
// cannot hold written \uXXXX.
void Emit(FILE* stream, const std::string& utf8);

// Results go to standard output, failures to standard error; one line each,
// the CR LF added here.
void Say(const std::string& line);
void Complain(const std::string& line);
// Text of the registry's or the system's (a name, a path) in a message:
// every character, a control character written \xNN so that one line stays
// one line.
std::string Shown(const std::wstring& text);
