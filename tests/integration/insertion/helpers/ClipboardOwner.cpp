// Another application that owns the CLIPBOARD, for the insertion tests:
//   ClipboardOwner slow    lists six formats and never hands any of them over
//   ClipboardOwner large   offers a 60 MB image (image/png) through Qt
//   ClipboardOwner medium  offers a 2 MB image (bytes 0..250 over and over) and
//                          the text "caption é" through Qt
// It prints {"event":"ready"} once it owns the clipboard and exits when its
// stdin closes.
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

void ready() { std::cout << R"({"event":"ready"})" << std::endl; }

// Answers TARGETS and nothing else, like an application that hangs.
int slowOwner() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    std::vector<Atom> offered{targets};
    for (const char* name : {"UTF8_STRING", "text/plain", "text/html", "image/png", "application/x-one",
                             "application/x-two"}) {
        offered.push_back(XInternAtom(d, name, False));
    }
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    if (XGetSelectionOwner(d, clipboard) != w) return 1;
    ready();
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
    for (;;) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != SelectionRequest || event.xselectionrequest.target != targets) continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
            XEvent notify{};
            notify.xselection.type = SelectionNotify;
            notify.xselection.requestor = request.requestor;
            notify.xselection.selection = request.selection;
            notify.xselection.target = request.target;
            notify.xselection.property = request.property;
            notify.xselection.time = request.time;
            XSendEvent(d, request.requestor, False, 0, &notify);
            XFlush(d);
        }
        ::poll(fds, 2, -1);
        if (fds[0].revents != 0) {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}

int qtOwner(int argc, char** argv, bool large) {
    QApplication app(argc, argv);
    auto* data = new QMimeData;
    if (large) {
        data->setData("image/png", QByteArray(60 * 1024 * 1024, '\x7f'));
    } else {
        QByteArray image(2 * 1024 * 1024, '\0');
        for (int i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 251);
        data->setData("image/png", image);
        data->setText(QString::fromUtf8("caption é"));
    }
    QGuiApplication::clipboard()->setMimeData(data);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) QApplication::quit();
    });
    ready();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "slow") return slowOwner();
    if (mode == "large" || mode == "medium") return qtOwner(argc, argv, mode == "large");
    std::cerr << "usage: ClipboardOwner slow|large|medium" << std::endl;
    return 2;
}
