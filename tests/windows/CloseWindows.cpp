// Sends a close request (WM_CLOSE) to every top-level window of the running processes with the
// given exe name, as taskkill without /f or an installer closing running apps does. The hidden
// windows get theirs first: Windows gives no order, and that one is the hardest on an app.
// Usage: FerroWreckCloseWindows.exe <name.exe>; exit status 0 once requests were sent, 1 if the
// process has no windows.

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace
{
std::set<DWORD> processesNamed (const std::string& name)
{
    std::set<DWORD> found;
    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry {};
    entry.dwSize = sizeof (entry);

    for (auto more = Process32First (snapshot, &entry); more; more = Process32Next (snapshot, &entry))
        if (lstrcmpiA (entry.szExeFile, name.c_str()) == 0)
            found.insert (entry.th32ProcessID);

    CloseHandle (snapshot);
    return found;
}

struct Windows
{
    std::set<DWORD> processes;
    std::vector<HWND> hidden, visible;
};

BOOL CALLBACK collect (HWND window, LPARAM data)
{
    auto& windows = *reinterpret_cast<Windows*> (data);
    DWORD process = 0;
    GetWindowThreadProcessId (window, &process);

    if (windows.processes.count (process) != 0)
        (IsWindowVisible (window) ? windows.visible : windows.hidden).push_back (window);

    return TRUE;
}
}  // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: FerroWreckCloseWindows <name.exe>\n");
        return 2;
    }

    Windows windows;
    windows.processes = processesNamed (argv[1]);
    EnumWindows (&collect, reinterpret_cast<LPARAM> (&windows));

    for (const auto* list : { &windows.hidden, &windows.visible })
        for (auto window : *list)
            PostMessageA (window, WM_CLOSE, 0, 0);

    std::printf ("close requests sent to %zu hidden and %zu visible windows\n", windows.hidden.size(),
                 windows.visible.size());
    return windows.hidden.empty() && windows.visible.empty() ? 1 : 0;
}
