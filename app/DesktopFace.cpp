#include "app/DesktopFace.h"

#include "ui/Desktop.h"

#include <QCoreApplication>
#include <climits>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// The module beside the program as installed: <prefix>/lib/tolvane for <prefix>/bin,
// and build/lib/tolvane for the build tree's build/app and build/installed. Found by
// its place, never by a library search or from the current folder, so that no other
// file of that name is taken. Empty when the program's own file cannot be read.
std::string ModulePath()
{
    char exe[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", exe, sizeof exe);
    if (size <= 0 || size == ssize_t(sizeof exe) || exe[0] != '/')
        return {};
    const std::string program(exe, std::size_t(size));
    return program.substr(0, program.rfind('/') + 1) + "../" TOLVANE_PRIVATE_LIBDIR "/" + DesktopModuleName;
}

template <class Function>
bool Find(void *module, const char *name, Function *function)
{
    *function = reinterpret_cast<Function>(dlsym(module, name));
    return *function != nullptr;
}

} // namespace

bool DesktopFace::Load(QString *error)
{
    // Bound at once: a missing symbol is said now, not when the window is first used.
    const std::string path = ModulePath();
    if (path.empty()) {
        *error = QStringLiteral("the program's own file cannot be read from /proc/self/exe");
        return false;
    }
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module || !Find(module, "TolvaneCreateDesktop", &m_create) || !Find(module, "TolvaneBuildWindows", &m_build)
        || !Find(module, "TolvaneShowWindows", &m_show)) {
        *error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    return true;
}

std::unique_ptr<QCoreApplication> DesktopFace::CreateApplication(int &argc, char **argv) const
{
    return std::unique_ptr<QCoreApplication>(m_create(argc, argv));
}

std::unique_ptr<QObject> DesktopFace::BuildWindows(RelayBox &box) const
{
    return std::unique_ptr<QObject>(m_build(box));
}

void DesktopFace::ShowWindows(QObject *windows) const
{
    m_show(windows);
}
