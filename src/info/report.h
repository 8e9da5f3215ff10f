// qalinfo's listings in its three formats: aligned columns for a terminal,
// CSV (RFC 4180) and JSON.
#ifndef QALMAINT_INFO_REPORT_H_
#define QALMAINT_INFO_REPORT_H_

#include <string>
#include <vector>

#include "info/data_set.h"
#include "info/names.h"
#include "platform/env.h"

namespace qalmaint::info {

enum class Format { kTable, kCsv, kJson };

// The rows of `qalinfo users` and `qalinfo purge`: a table with a heading
// line (nothing at all when there are no rows), a CSV header row and one
// row each, or one JSON array of objects.
void WriteUsers(Env& env, Format format, const NameText& names,
                const std::vector<UserRow>& rows);

// `qalinfo check`: every figure under its name, whether the set is
// consistent, and the problems found.
void WriteCheck(Env& env, Format format, const CheckFigures& figures,
                const std::vector<std::string>& problems);

}  // namespace qalmaint::info

#endif  // QALMAINT_INFO_REPORT_H_
