// Test 7: as many data and index files at once as the user asks for, up to
// the engine's handle table: half of them data files, each with one index.
// They are created, opened, closed and deleted again, each phase timed.  When
// the system runs out of file handles (code 4) the test says after how many,
// and still closes and deletes everything it made.

#include <cstdio>
#include <string>
#include <vector>

#include "demo/demo_tests.h"
#include "demo/scaffolding.h"
#include "demo/system_calls.h"
#include "marlix.h"

namespace marlix::demo {
namespace {

// The names of this process's files: ".$" + the low 16 bits of the process
// id as 4 hex digits + the file number as 3 digits + the extension.
std::string ScratchName(unsigned pid_tag, int number, const char *extension) {
  char name[64];
  std::snprintf(name, sizeof name, "./$%4.4x%3.3i%s", pid_tag, number, extension);
  return name;
}

struct ManyFiles {
  std::vector<std::string> data_names;
  std::vector<std::string> index_names;
  std::vector<uint32_t> data;   // handles of the data files opened so far
  std::vector<uint32_t> index;  // handles of the index files opened so far
  int data_created = 0;
  int index_created = 0;
  int32_t failure = 0;  // the code that stopped the create and open phases
  bool ran_out = false;
  int handles_got = 0;  // files open when the system had no handle left
};

// Remembers running out of handles and says so.
void NoteOpenFailure(ManyFiles &files, int32_t rc) {
  files.failure = rc;
  if (rc != MLX_OS_TOO_MANY_OPEN_FILES) return;
  files.ran_out = true;
  files.handles_got = static_cast<int>(files.data.size() + files.index.size());
  Say("\nYou ran out of handles after %d handles.\n\n", files.handles_got);
}

// Creates and opens the files, phase by phase; stops at the first failure.
// `phase_start` is moved to the end of every finished phase.
void CreateAndOpenAll(ManyFiles &files, int half, uint32_t &phase_start) {
  for (int i = 1; i <= half; ++i) {
    int32_t rc = CreateDataFile(files.data_names[i - 1].c_str(), kEmployeeLayout, kLayoutFields, 3);
    if (rc != 0) {
      Say("Failed data file #%d create.  Err: %d\n", i, rc);
      files.failure = rc;
      return;
    }
    files.data_created = i;
    Say("Created: %d\r", i);
  }
  uint32_t now = Seconds();
  Say("Created: %d data files - took %u secs.\n", files.data_created, now - phase_start);
  phase_start = now;

  for (int i = 1; i <= half; ++i) {
    uint32_t handle = 0;
    int32_t rc = OpenDataFile(files.data_names[i - 1].c_str(), &handle);
    if (rc != 0) {
      Say("Failed data file #%d open.    Err: %d\n", i, rc);
      NoteOpenFailure(files, rc);
      return;
    }
    files.data.push_back(handle);
    Say(" Opened: %d\r", i);
  }
  now = Seconds();
  Say(" Opened: %d data files - took %u secs.\n\n", static_cast<int>(files.data.size()), now - phase_start);
  phase_start = now;

  for (int i = 1; i <= half; ++i) {
    int32_t rc =
        CreateIndexFile(files.index_names[i - 1].c_str(), "SSN", static_cast<int32_t>(files.data[i - 1]), 0x20002);
    if (rc != 0) {
      Say("Failed index file #%d create.  Err: %d\n", i, rc);
      files.failure = rc;
      return;
    }
    files.index_created = i;
    Say("Created: %d\r", i);
  }
  now = Seconds();
  Say("Created: %d index files- took %u secs.\n", files.index_created, now - phase_start);
  phase_start = now;

  for (int i = 1; i <= half; ++i) {
    uint32_t handle = 0;
    int32_t rc = OpenIndexFile(files.index_names[i - 1].c_str(), static_cast<int32_t>(files.data[i - 1]), &handle);
    if (rc != 0) {
      Say("Failed index file #%d open.    Err: %d\n", i, rc);
      NoteOpenFailure(files, rc);
      return;
    }
    files.index.push_back(handle);
    Say(" Opened: %d\r", i);
  }
  now = Seconds();
  Say(" Opened: %d index files- took %u secs.\n\n", static_cast<int>(files.index.size()), now - phase_start);
  phase_start = now;
}

// Closes every file opened, indexes first.  Returns the first failing
// close's code, else 0.
int32_t CloseAll(ManyFiles &files, uint32_t &phase_start) {
  int32_t result = 0;
  int closed = 0;
  for (std::size_t i = 0; i < files.index.size(); ++i) {
    int32_t rc = CloseIndexFile(files.index[i]);
    if (rc != 0) {
      Say("Failed index file #%d close.   Err: %d\n", static_cast<int>(i + 1), rc);
      if (result == 0) result = rc;
      continue;
    }
    Say(" Closed: %d\r", ++closed);
  }
  uint32_t now = Seconds();
  Say(" Closed: %d index files- took %u secs.\n", closed, now - phase_start);
  phase_start = now;

  closed = 0;
  for (std::size_t i = 0; i < files.data.size(); ++i) {
    int32_t rc = CloseDataFile(files.data[i]);
    if (rc != 0) {
      Say("Failed data file #%d close.   Err: %d\n", static_cast<int>(i + 1), rc);
      if (result == 0) result = rc;
      continue;
    }
    Say(" Closed: %d\r", ++closed);
  }
  now = Seconds();
  Say(" Closed: %d data files - took %u secs.\n\n", closed, now - phase_start);
  phase_start = now;
  files.index.clear();
  files.data.clear();
  return result;
}

// Deletes every file created, indexes first.
void DeleteAll(const ManyFiles &files, uint32_t &phase_start) {
  int deleted = 0;
  for (int i = 1; i <= files.index_created; ++i) {
    const char *name = files.index_names[i - 1].c_str();
    int32_t rc = DeleteFile(name);
    if (rc != 0) {
      Say("Failed index file #%d ('%s') delete.  Err: %d\n", i, name, rc);
      continue;
    }
    Say("Deleted: %d index files\r", ++deleted);
  }
  uint32_t now = Seconds();
  Say("Deleted: %d index files- took %u secs.\n", deleted, now - phase_start);
  phase_start = now;

  deleted = 0;
  for (int i = 1; i <= files.data_created; ++i) {
    const char *name = files.data_names[i - 1].c_str();
    int32_t rc = DeleteFile(name);
    if (rc != 0) {
      Say("Failed data file #%d ('%s') delete.  Err: %d\n", i, name, rc);
      continue;
    }
    Say("Deleted: %d data files\r", ++deleted);
  }
  now = Seconds();
  Say("Deleted: %d data files - took %u secs.\n\n", deleted, now - phase_start);
  phase_start = now;
}

}  // namespace

int32_t RunManyFilesTest() {
  uintptr_t capacity = 0;
  int32_t rc = QuerySysVar(SYSVAR_HANDLE_CAPACITY, &capacity);
  if (rc != 0) {
    Say("Failed QUERY_SYSVARS call.  Err: %d\n", rc);
    return rc;
  }
  const int size = static_cast<int>(capacity);
  Say("Max files to generate (half data+half index)? (max %d): ", size);
  int32_t wanted = ParseNumber(ReadLine());
  if (wanted > size) wanted = size;
  if (wanted < 2) wanted = 2;
  const int half = wanted / 2;
  Say("Using %d data and %d index files for a total of %d files\n\n", half, half, 2 * half);

  ManyFiles files;
  const unsigned pid_tag = ProcessId() & 0xFFFFu;
  for (int i = 1; i <= half; ++i) {
    files.data_names.push_back(ScratchName(pid_tag, i, ".dbf"));
    files.index_names.push_back(ScratchName(pid_tag, i, ".ix3"));
  }

  const uint32_t start = Seconds();
  uint32_t phase_start = start;
  CreateAndOpenAll(files, half, phase_start);
  // After a failure the remaining phases are timed from here.
  phase_start = Seconds();
  const bool nothing_opened = files.data.empty();
  int32_t result = CloseAll(files, phase_start);
  DeleteAll(files, phase_start);

  Say("Total time: %u seconds.\n", Seconds() - start);
  if (files.ran_out) Say("\nRepeat:  You ran out of handles after %d handles.\n\n", files.handles_got);
  // A failure before any file was opened is the test's result; after that
  // only a failed close is (running out of handles part way is what the test
  // explores).
  return nothing_opened ? files.failure : result;
}

}  // namespace marlix::demo
