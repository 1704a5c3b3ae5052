#include "demo/sample_tables.h"

namespace marlix::demo {

// Rows are in hiring order, not SSN order, so the SSN view and the memo
// numbers come out in different orders.  Thornbury/Thornton and
// Brennan/Brenner share their first four letters: the name index breaks those
// ties by the last four SSN digits.
const EmployeeRow kEmployees[kEmployeeRows] = {
    {"465781234", "Thornbury", "Alice", "19850312", "BOSS"}, {"302118877", "Okafor", "Daniel", "19860704", "GO4"},
    {"518240093", "Lindqvist", "Maren", "19870921", "PRG"},  {"221905566", "Castellano", "Rosa", "19880115", "PRG"},
    {"377460012", "Whitfield", "Owen", "19890530", "R&D"},   {"609334471", "Brennan", "Keiko", "19900228", "PRG"},
    {"150662390", "Abernathy", "Lucas", "19910611", "MKT"},  {"488917735", "Thornton", "Priya", "19930230", "PRG"},
    {"263047718", "Vasquez", "Hannah", "19920817", "ACC"},   {"704581926", "Brenner", "Tobias", "19931103", "PRG"},
    {"339270154", "Nakamura", "Ines", "19940126", "PSY"},    {"581603347", "Delacroix", "Felix", "19940909", "R&D"},
    {"412596083", "Okonkwo", "Grace", "19950214", "PRG"},    {"198374620", "Halvorsen", "Mateo", "19950501", "HUM"},
    {"655019842", "Pemberton", "Yusuf", "19951020", "PRG"},
};

const DepartmentRow kDepartments[kDepartmentRows] = {
    {"BOSS", "Executive Office", "465781234", "   1"}, {"GO4", "Strategy Group", "302118877", "   1"},
    {"PRG", "Programming", "221905566", "   7"},       {"R&D", "Research & Devel", "377460012", "   2"},
    {"MKT", "Marketing", "150662390", "   1"},         {"ACC", "Accounting", "263047718", "   1"},
    {"PSY", "Human Factors", "339270154", "   1"},     {"HUM", "Personnel", "198374620", "   1"},
};

const char *const kMemoTexts[kEmployeeRows] = {
    "This is memo sample number uno",
    "This would then be number two",
    "And number three",
    "Number four, too",
    "Don't forget memo number five!",
    "Then comes memo six",
    "And since seven follows six, memo seven",
    "Eight is close to the last memo",
    "But nine is even close to the last memo",
    "Ten, now this is the last memo",
    "Well, no, that wasn't -- this is eleven",
    "Memo twelve is this",
    "Thirteen here, or is this unlucky?",
    "Memo Fourteen, now we're getting some where",
    "Memo Fifteen, this is the last (one for each employee record)",
};

}  // namespace marlix::demo
