#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace wistrel::test {

// Starts `argv` (its program found on $PATH when the name has no slash) with
// `environment` as a child that ends with this process, however this one dies
// (the kernel kills it), so it never outlives a failed test holding the test's
// output open. Its stdout goes to `outputFile` when one is named (created or
// emptied), and its stderr too with `errorsToo`; otherwise both are this
// process's. The kill follows the thread that started the child: start it from
// one that lives as long as the child should (the main thread). Returns the
// child's pid, or -1 when the program could not be started.
pid_t spawnEndingWithThisProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                 const std::string& outputFile = {}, bool errorsToo = false);

}  // namespace wistrel::test
