/* Preloaded into a Wine run by io-profile.sh: records every pread and pwrite of the process (start,
 * seconds inside, thread, file, offset, bytes) in memory and writes them to IOLOG_DIR/io.PID at exit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* Records beyond kRecords are counted but not stored. Descriptors of kDescriptors or more get file
   -1, and at most kFiles distinct names are kept. */
enum { kRecords = 4000000, kDescriptors = 4096, kFiles = 256 };

/* start is monotonic seconds and seconds is the time spent in the real call. write is 1 for
   pwrite. */
struct Record {
  double start, seconds;
  long offset, bytes;
  int file, thread;
  char write;
};

static struct Record* records;
static long count;
static char files[kFiles][200]; /* the names met so far */
static int fileCount, fileLock;
/* Indexes are stored plus one so that the zero-filled array means "not looked up". */
static int fileOf[kDescriptors]; /* descriptor -> index in files + 1; 0: not yet looked up */
static ssize_t (*real_pread)(int, void*, size_t, off_t);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static int (*real_close)(int);

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

/* Writes one "# index name" line per file, then one line per record. count can exceed kRecords
   because Add increments it before checking, hence the second bound. */
static void Dump(void) {
  const char* dir = getenv("IOLOG_DIR");
  char path[512];
  if (!records || !count || !dir) return;
  snprintf(path, sizeof path, "%s/io.%d", dir, (int)getpid());
  FILE* f = fopen(path, "w");
  if (!f) return;
  for (int i = 0; i < fileCount; i++) fprintf(f, "# %d %s\n", i, files[i]);
  for (long i = 0; i < count && i < kRecords; i++) {
    const struct Record* r = &records[i];
    fprintf(f, "%.6f %.6f %d %d %c %ld %ld\n", r->start, r->seconds, r->thread, r->file, r->write ? 'W' : 'R',
            r->offset, r->bytes);
  }
  fclose(f);
}

/* The real functions are resolved with RTLD_NEXT before any wrapped call can arrive. Without
   IOLOG_DIR, records stays null, so Add returns at once and nothing is dumped. */
__attribute__((constructor)) static void Init(void) {
  real_pread = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  real_pwrite = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
  if (getenv("IOLOG_DIR")) {
    records = calloc(kRecords, sizeof *records);
    atexit(Dump);
  }
}

/* The name comes from the /proc/self/fd link, and readlink can fill at most 199 bytes. A spin lock
   guards the shared name list. When the list is full and the name is new, -1 is returned and
   nothing is cached, so the next call looks it up again. */
static int FileOf(int fd) {
  if (fd < 0 || fd >= kDescriptors) return -1;
  if (fileOf[fd]) return fileOf[fd] - 1;
  char link[64], name[200];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, name, sizeof name - 1);
  name[n > 0 ? n : 0] = 0;
  while (__sync_lock_test_and_set(&fileLock, 1)) {
  }
  int i = 0;
  while (i < fileCount && strcmp(files[i], name) != 0) i++;
  if (i == fileCount && fileCount < kFiles) strcpy(files[fileCount++], name);
  __sync_lock_release(&fileLock);
  if (i >= kFiles) return -1;
  fileOf[fd] = i + 1;
  return i;
}

static void Add(double start, int fd, char write, long offset, long bytes) {
  if (!records) return;
  const double seconds = Now() - start;
  /* The atomic increment gives each racing thread its own slot. */
  const long i = __sync_fetch_and_add(&count, 1);
  if (i >= kRecords) return;
  records[i] = (struct Record){start, seconds, offset, bytes, FileOf(fd), (int)syscall(SYS_gettid), write};
}

/* A closed descriptor's number may name another file next. */
int close(int fd) {
  /* Clearing the cache makes a reused descriptor number get looked up afresh. */
  if (fd >= 0 && fd < kDescriptors) fileOf[fd] = 0;
  return real_close(fd);
}

ssize_t pread64(int fd, void* buffer, size_t n, off_t offset) {
  const double start = Now();
  const ssize_t r = real_pread(fd, buffer, n, offset);
  /* bytes is the return value, so a failed read is recorded as -1. */
  Add(start, fd, 0, offset, r);
  return r;
}

ssize_t pwrite64(int fd, const void* buffer, size_t n, off_t offset) {
  const double start = Now();
  const ssize_t r = real_pwrite(fd, buffer, n, offset);
  Add(start, fd, 1, offset, r);
  return r;
}

/* The plain names alias the 64-bit wrappers, so calls under either name are recorded. */
ssize_t pread(int fd, void* buffer, size_t n, off_t offset) __attribute__((alias("pread64")));
ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) __attribute__((alias("pwrite64")));
