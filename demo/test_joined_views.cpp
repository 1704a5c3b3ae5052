// Test 5: an employee table and a department table with three indexes (SSN
// and name on the employees, DEPT_ID on the departments), filled with Insert
// and shown joined: employees with their department names in SSN order and
// in name order, then departments with their managers in DEPT_ID order.
#include <cstring>
#include <string>

#include "demo/demo_tests.h"
#include "demo/sample_tables.h"
#include "demo/scaffolding.h"
#include "marlix.h"

namespace marlix::demo {
namespace {

constexpr const char *kEmployeeFile = "./$qz_jnem.dbf";
constexpr const char *kDepartmentFile = "./$qz_jndp.dbf";
// The order must match kSsnIndex, kNameIndex and kDeptIndex, which pick the entries here as well
// as the handles in JoinFiles.
constexpr const char *kIndexFiles[3] = {"./$qz_jnss.ix3", "./$qz_jnns.ix3", "./$qz_jnid.ix3"};

// Employee records: the employee layout with DEPT_ID as its fifth field.
constexpr FieldSpec kJoinEmployeeLayout[] = {
    {"SSN", 'C', 9, 0}, {"LNAME", 'C', 16, 0}, {"FNAME", 'C', 16, 0}, {"HIRED", 'D', 8, 0}, {"DEPT_ID", 'C', 6, 0}};
// Department records: DEPT_ID C 6, NAME C 16, MGR_ID C 9, ASSIGNED N 4.
constexpr FieldSpec kDepartmentLayout[] = {
    {"DEPT_ID", 'C', 6, 0}, {"NAME", 'C', 16, 0}, {"MGR_ID", 'C', 9, 0}, {"ASSIGNED", 'N', 4, 0}};
// Passed to CreateDataFile as the number of entries in kDepartmentLayout; a field added there must
// be counted here too.
constexpr int kDepartmentFields = 4;
// Offsets start at 1 because byte 0 comes before the first field. Each one adds the width of the
// field before it: 1 + 6 = 7, 7 + 16 = 23, 23 + 9 = 32, and 32 + 4 gives the record length of 36.
constexpr std::size_t kDeptIdOffset = 1;
constexpr std::size_t kDeptNameOffset = 7;
constexpr std::size_t kMgrIdOffset = 23;
constexpr std::size_t kAssignedOffset = 32;
constexpr std::size_t kDepartmentRecordLength = 36;

enum { kEmployeeData = 0, kDepartmentData = 1 };
enum { kSsnIndex = 0, kNameIndex = 1, kDeptIndex = 2 };

// A handle of 0 means not open; CloseJoinFiles relies on this to skip files that were never
// reached.
struct JoinFiles {
  uint32_t data[2] = {};
  uint32_t index[3] = {};
};

// Data files are opened before any index is created, because creating and opening an index both
// take the handle of its data file. A failure returns at once and leaves the handles opened so far
// in files for the caller to close.
int32_t CreateAndOpen(JoinFiles &files) {
  (void)DeleteFile(kEmployeeFile);
  (void)DeleteFile(kDepartmentFile);
  for (const char *name : kIndexFiles) (void)DeleteFile(name);
  int32_t rc;
  if ((rc = CreateDataFile(kEmployeeFile, kJoinEmployeeLayout, kLayoutFields, 3)) != 0) {
    Say("Failed EMP data file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = CreateDataFile(kDepartmentFile, kDepartmentLayout, kDepartmentFields, 3)) != 0) {
    Say("Failed DPT data file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenDataFile(kEmployeeFile, &files.data[kEmployeeData])) != 0) {
    Say("Failed EMP data file open.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenDataFile(kDepartmentFile, &files.data[kDepartmentData])) != 0) {
    Say("Failed DPT data file open.  Err: %d\n", rc);
    return rc;
  }
  const auto employees = static_cast<int32_t>(files.data[kEmployeeData]);
  const auto departments = static_cast<int32_t>(files.data[kDepartmentData]);
  if ((rc = CreateIndexFile(kIndexFiles[kSsnIndex], "SSN", employees, 1)) != 0) {
    Say("Failed EMP SSN index file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = CreateIndexFile(kIndexFiles[kNameIndex], "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", employees, 0x20002)) != 0) {
    Say("Failed EMP NAME index file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = CreateIndexFile(kIndexFiles[kDeptIndex], "DEPT_ID", departments, 1)) != 0) {
    Say("Failed DPT index file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenIndexFile(kIndexFiles[kSsnIndex], employees, &files.index[kSsnIndex])) != 0) {
    Say("Failed SSN index file open.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenIndexFile(kIndexFiles[kNameIndex], employees, &files.index[kNameIndex])) != 0) {
    Say("Failed EMP NAME index file open.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenIndexFile(kIndexFiles[kDeptIndex], departments, &files.index[kDeptIndex])) != 0) {
    Say("Failed DPT index file open.  Err: %d\n", rc);
    return rc;
  }
  return 0;
}

// Reports a failed Insert of sample row `row` on a list of `pack_count`
// packs; returns the failing code.  A position outside the list shows stat 0.
int32_t ReportInsertFailure(int32_t row, int32_t result, AP *const *packs, int32_t pack_count) {
  // The sign tells a data failure from an index failure and the size is the pack's place in the
  // list, counted from 1. A result of -2 means the data side of packs[1].
  int32_t position = result < 0 ? -result : result;
  int32_t stat = position >= 1 && position <= pack_count ? packs[position - 1]->stat : 0;
  if (result < 0) {
    Say("INSERT_XB #%d failed, data pack# %d, err: %d\n", row, position, stat);
  } else {
    Say("INSERT_XB #%d failed, index pack# %d, err: %d\n", row, position, stat);
  }
  // When the pack shows no stat, the list result itself is returned, so a failed Insert is not
  // passed on as 0.
  return stat != 0 ? stat : result;
}

int32_t LoadTables(const JoinFiles &files) {
  // Employees: each record with its keys in both employee indexes at once.
  RecordBuffer employee(kEmployeeRecordLength);
  char ssn_key[kKeyBufferSize] = {};
  char name_key[kKeyBufferSize] = {};
  // by_name is declared first because by_ssn links to it, making by_ssn the head of the list. The
  // head adds the record, and kUsePreviousRecord makes the second pack index that same record
  // instead of adding another. Both packs share one record buffer but need a key buffer each.
  AP by_name{INSERT_XB, 0, files.index[kNameIndex], kUsePreviousRecord, employee.data(), name_key, nullptr};
  AP by_ssn{INSERT_XB, 0, files.index[kSsnIndex], 0, employee.data(), ssn_key, &by_name};
  AP *const employee_packs[2] = {&by_ssn, &by_name};
  for (std::size_t row = 0; row < kEmployeeRows; ++row) {
    const EmployeeRow &e = kEmployees[row];
    BuildEmployeeRecord(employee.data(), e.ssn, e.lname, e.fname, e.hired, e.dept);
    by_ssn.func = INSERT_XB;
    // Both record numbers are set again for every row, so that no value left by the previous
    // Insert is carried into this one.
    by_ssn.recNo = 0;
    by_name.recNo = kUsePreviousRecord;
    int32_t result = MARLIX(&by_ssn);
    if (result != 0) return ReportInsertFailure(static_cast<int32_t>(row), result, employee_packs, 2);
  }

  RecordBuffer department(kDepartmentRecordLength);
  char dept_key[kKeyBufferSize] = {};
  AP by_id{INSERT_XB, 0, files.index[kDeptIndex], 0, department.data(), dept_key, nullptr};
  AP *const department_packs[1] = {&by_id};
  for (std::size_t row = 0; row < kDepartmentRows; ++row) {
    const DepartmentRow &d = kDepartments[row];
    // Byte 0 lies outside all the fields, so none of the PutField calls below would fill it.
    department.data()[0] = ' ';
    PutField(department.data(), kDeptIdOffset, 6, d.id);
    PutField(department.data(), kDeptNameOffset, 16, d.name);
    PutField(department.data(), kMgrIdOffset, 9, d.manager);
    PutField(department.data(), kAssignedOffset, 4, d.assigned);
    by_id.func = INSERT_XB;
    by_id.recNo = 0;
    int32_t result = MARLIX(&by_id);
    if (result != 0) return ReportInsertFailure(static_cast<int32_t>(row), result, department_packs, 1);
  }
  return 0;
}

// Employees in the order of one employee index, each with its department's
// name.  Returns 0 at the end of the index, else the failing code.
int32_t ShowEmployeeView(const JoinFiles &files, int index, const char *label) {
  Say(" EMP.SSN   LNAME            FNAME            HIRED    DEPARTMENT\n");
  RecordBuffer employee(kEmployeeRecordLength);
  RecordBuffer department(kDepartmentRecordLength);
  char key[kKeyBufferSize] = {};
  char dept_key[kKeyBufferSize] = {};
  // Two packs work side by side: walk steps through the chosen employee index while lookup finds
  // one department per row. Separate record and key buffers keep a lookup from overwriting the row
  // being shown.
  AP walk{GET_FIRST_XB, 0, files.index[index], 0, employee.data(), key, nullptr};
  AP lookup{GET_EQUAL_XB, 0, files.index[kDeptIndex], 0, department.data(), dept_key, nullptr};
  int32_t rows = 0;
  int32_t rc;
  while ((rc = MARLIX(&walk)) == 0) {
    ++rows;
    // DEPT_ID is six characters wide in both tables, so the field's bytes serve directly as the
    // key. The rest of dept_key stays zero.
    std::memcpy(dept_key, employee.text(kDeptOffset), 6);
    lookup.func = GET_EQUAL_XB;
    rc = MARLIX(&lookup);
    // A failed lookup still prints its row, with Error! as the department, before the loop is left
    // and the code reported.
    std::string department_name = rc == 0 ? FieldText(department, kDeptNameOffset, 16) : "Error!";
    // Record fields carry no terminating zero; the precisions in the format, such as %9.9s, stop
    // each one at its own width.
    Say(" %9.9s %-16.16s %-16.16s %8.8s %-16.16s\n", employee.text(kSsnOffset), employee.text(kLnameOffset),
        employee.text(kFnameOffset), employee.text(kHiredOffset), department_name.c_str());
    if (rc != 0) break;
    // Only the first call asks for the first key; from here on the walk moves forward from its
    // current place.
    walk.func = GET_NEXT_XB;
  }
  if (rc == MLX_END_OF_INDEX) return 0;
  Say("(%s) Failed EMP-DPT view #%d, err: %d\n", label, rows, rc);
  return rc;
}

// Departments in DEPT_ID order, each with its manager's name.
int32_t ShowDepartmentView(const JoinFiles &files) {
  Say(" DEPARTMENT       DEPT_ID ASSIGNED MANAGER\n");
  RecordBuffer department(kDepartmentRecordLength);
  RecordBuffer manager(kEmployeeRecordLength);
  char key[kKeyBufferSize] = {};
  char ssn_key[kKeyBufferSize] = {};
  // The join of ShowEmployeeView turned round: the walk runs over the departments, and the lookup
  // goes through the SSN index on the employees.
  AP walk{GET_FIRST_XB, 0, files.index[kDeptIndex], 0, department.data(), key, nullptr};
  AP lookup{GET_EQUAL_XB, 0, files.index[kSsnIndex], 0, manager.data(), ssn_key, nullptr};
  int32_t rows = 0;
  int32_t rc;
  while ((rc = MARLIX(&walk)) == 0) {
    ++rows;
    // MGR_ID holds the manager's SSN and both fields are nine characters wide, so it can be used
    // as the key unchanged.
    std::memcpy(ssn_key, department.text(kMgrIdOffset), 9);
    lookup.func = GET_EQUAL_XB;
    rc = MARLIX(&lookup);
    // When the manager is not found, the first name is left empty and Error! stands in for the
    // last name, so the row shows the word once.
    std::string first = rc == 0 ? FieldText(manager, kFnameOffset, 16) : "";
    std::string last = rc == 0 ? FieldText(manager, kLnameOffset, 16) : "Error!";
    Say(" %-16.16s %7.6s %4.4s     %s %s\n", department.text(kDeptNameOffset), department.text(kDeptIdOffset),
        department.text(kAssignedOffset), first.c_str(), last.c_str());
    if (rc != 0) break;
    walk.func = GET_NEXT_XB;
  }
  if (rc == MLX_END_OF_INDEX) return 0;
  Say("(DEPT_ID) Failed DPT-EMP view #%d, err: %d\n", rows, rc);
  return rc;
}

// Each step needs the one before it, so the first failure ends the test; the step that failed has
// already written its message. The ReadLine calls only hold the screen between views.
int32_t JoinBody(JoinFiles &files) {
  Say("\n");
  Say("Employee-Department database using two data files & three index files\n\n");
  int32_t rc;
  if ((rc = CreateAndOpen(files)) != 0) return rc;
  if ((rc = LoadTables(files)) != 0) return rc;
  if ((rc = ShowEmployeeView(files, kSsnIndex, "SSN")) != 0) return rc;
  Say("\nThat was in SSN order.  Press <Enter> for LNAME+last-4 order... ");
  ReadLine();
  Say("\n");
  if ((rc = ShowEmployeeView(files, kNameIndex, "LNAME")) != 0) return rc;
  Say("\nThose were EMP-DPT views.  Press <Enter> for DPT-EMP view (DEPT_ID order)...");
  ReadLine();
  Say("\n");
  return ShowDepartmentView(files);
}

// Closes the indexes from the last down, then the department and the
// employee file; the result is the first failing close's code, else 0.
int32_t CloseJoinFiles(JoinFiles &files) {
  int32_t result = 0;
  // Indexes go before the data files they were opened on. A failed close does not stop the loop,
  // so the remaining files still get their turn.
  for (int i = 2; i >= 0; --i) {
    if (files.index[i] == 0) continue;
    int32_t rc = CloseIndexFile(files.index[i]);
    // Cleared whether or not the close succeeded, so the same handle is not closed twice.
    files.index[i] = 0;
    if (rc != 0) {
      Say("Failed index #%d file close.  Err: %d\n", i, rc);
      if (result == 0) result = rc;
    }
  }
  for (int i = 1; i >= 0; --i) {
    if (files.data[i] == 0) continue;
    int32_t rc = CloseDataFile(files.data[i]);
    files.data[i] = 0;
    if (rc != 0) {
      Say("Failed data #%d file close.  Err: %d\n", i, rc);
      if (result == 0) result = rc;
    }
  }
  return result;
}

}  // namespace

int32_t RunJoinedViewsTest() {
  JoinFiles files;
  int32_t rc = JoinBody(files);
  // Testing the data handles is enough, since no index is opened before both data files are. With
  // neither open, the body's code is returned; otherwise the result is that of closing, and a body
  // error appears only in the message already written.
  if (files.data[0] == 0 && files.data[1] == 0) return rc;
  return CloseJoinFiles(files);
}

}  // namespace marlix::demo
