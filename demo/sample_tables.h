// The built-in sample data of the joined-view and memo tests: fifteen
// employees, the eight departments they work in, and one memo text per
// employee.  SSNs are unique, every employee's department is in the
// department table, every department's manager is one of the employees, and
// each department row counts the employees assigned to it.
#ifndef MARLIX_DEMO_SAMPLE_TABLES_H
#define MARLIX_DEMO_SAMPLE_TABLES_H

#include <cstddef>

namespace marlix::demo {

struct EmployeeRow {
  const char *ssn;    // 9 digits
  const char *lname;  // at most 16 characters
  const char *fname;  // at most 16 characters
  const char *hired;  // YYYYMMDD, stored as given (one row has an impossible date)
  const char *dept;   // a department code
};

struct DepartmentRow {
  const char *id;        // the department code, at most 6 characters
  const char *name;      // at most 16 characters
  const char *manager;   // the manager's SSN
  const char *assigned;  // employees assigned, 4 characters right-aligned
};

inline constexpr std::size_t kEmployeeRows = 15;
inline constexpr std::size_t kDepartmentRows = 8;

extern const EmployeeRow kEmployees[kEmployeeRows];
extern const DepartmentRow kDepartments[kDepartmentRows];
// One memo per employee row, in row order.
extern const char *const kMemoTexts[kEmployeeRows];

}  // namespace marlix::demo

#endif  // MARLIX_DEMO_SAMPLE_TABLES_H
