// The result file: the copy report with a header and the totals, as UTF-16LE text.
#pragma once

#include <string>

std::wstring DefaultResultName();
// The outcome line: the failure text of the failed step, or "Copy completed." (0 for none).
void SetResultOutcome(uint32_t failedStep, bool failed);
// Wide calls with the long-path prefix, so any path the caller can name is written.
bool WriteResultFile(const wchar_t* path);
