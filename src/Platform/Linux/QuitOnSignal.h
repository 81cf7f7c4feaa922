#pragma once

class QCoreApplication;

namespace wistrel {

// Makes SIGINT and SIGTERM quit the application's event loop instead of
// killing the process, so that exit runs its normal course. The signal handler
// only writes a byte to a pipe; the loop reads it. Call once, on the main
// thread, after the application object exists.
void quitOnTerminationSignals(QCoreApplication& app);

}  // namespace wistrel
