// The copy report: one row per step started and per failure, with the time, the event and the
// reason; shown by the report list view and saved as the result file.
#pragma once

#include <cstdint>
#include <string>

struct ReportRow {
  ReportRow* next = nullptr;
  double time = 0;  // fraction of a day
  uint32_t step = 0;
  int32_t error = 0;
  void* subject = nullptr;  // FileItem (3, 11), CopyRecord (4, 6, 7), CopyDrive (5, 10, 12)
};

bool AddStepRow(uint32_t step);
bool AddStepFailureRow(uint32_t step, int32_t error);
bool AddFolderRow(void* item, int32_t error);
bool AddRecordRow(uint32_t step, void* record, int32_t error);
bool AddDriveSpaceRow(void* drive, int32_t error);
bool AddLoadRow(void* drive, int32_t error);
bool AddSearchRow(void* item, int32_t error);
bool AddUpdateRow(void* drive, int32_t error);
void ClearReportRows();
const ReportRow* FirstReportRow();

// The clock of the rows (tests fix it).
typedef double (*ReportClock)();
void SetReportClock(ReportClock clock);

std::wstring RowTimeText(const ReportRow* row);
std::wstring RowEventText(const ReportRow* row);
// The system's message for a code, without trailing line ends; empty when there is none.
std::wstring SystemErrorText(int32_t code);
