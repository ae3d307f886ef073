#include "mirrorvale/ui/kernelcalls.h"

// Stands in until the clone kernel is linked: no clone can run.
bool InitCloneKernel() { return true; }
void StartClone() {}
bool CancelClone() { return false; }
uint64_t GetMetadataImageBytes() { return 0; }
