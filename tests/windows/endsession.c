// Ends the session for one program's window, as a logoff does:
//
//   endsession.exe CAPTION
//
// finds the top-level window captioned CAPTION, sends it WM_QUERYENDSESSION
// and, when it agrees, WM_ENDSESSION (TRUE, ENDSESSION_LOGOFF), and once
// that is answered ends its process at once with TerminateProcess: Windows
// may end it any moment after that answer, and then nothing of the program
// runs any more. A window that says no stops the logoff: it is told
// WM_ENDSESSION with FALSE and its process is left running.
//
// Prints the answers. Exit status: 0, the window agreed and was told, and
// its process was ended by this program's TerminateProcess (its exit code
// is EndedExitCode); 1, the window said no; 2, a step failed; 64, usage.

#include <stdio.h>
#include <wchar.h>

#include <windows.h>

enum {
    // Windows waits some 5 s for an answer; a loose bound for a busy machine.
    AnswerTimeoutMs = 20000,
    EndWaitMs = 20000,
    EndedExitCode = 113,
};

// Sends one message and waits for its answer: false when it failed or timed
// out, with the error in *error.
static int sendAndWait(HWND window, UINT message, WPARAM wParam, DWORD_PTR *answer, DWORD *error)
{
    SetLastError(ERROR_SUCCESS);
    const LPARAM reason = (LPARAM)ENDSESSION_LOGOFF;
    const LRESULT sent =
        SendMessageTimeoutW(window, message, wParam, reason, SMTO_ABORTIFHUNG, AnswerTimeoutMs, answer);
    *error = GetLastError();
    return sent != 0;
}

static void printFailure(const char *message, DWORD error)
{
    // SendMessageTimeout leaves no error of its own when it times out.
    const char *how = error == ERROR_TIMEOUT || error == ERROR_SUCCESS ? "timed out" : "failed";
    printf("%s: no answer (%s, error %lu)\n", message, how, (unsigned long)error);
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: endsession.exe CAPTION\n");
        return 64;
    }
    const HWND window = FindWindowW(NULL, argv[1]);
    if (!window) {
        printf("no top-level window captioned \"%ls\"\n", argv[1]);
        return 2;
    }
    wchar_t className[128] = L"";
    GetClassNameW(window, className, (int)(sizeof className / sizeof className[0]));
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    printf("window %p of process %lu (class \"%ls\", caption \"%ls\")\n", (void *)window,
           (unsigned long)processId, className, argv[1]);
    // Opened first: once the last answer is in, nothing stands between it
    // and the end.
    const HANDLE process =
        OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process) {
        printf("OpenProcess(%lu) failed: error %lu\n", (unsigned long)processId, (unsigned long)GetLastError());
        return 2;
    }

    DWORD_PTR agreed = 0;
    DWORD error = 0;
    if (!sendAndWait(window, WM_QUERYENDSESSION, 0, &agreed, &error)) {
        printFailure("WM_QUERYENDSESSION", error);
        return 2;
    }
    printf("WM_QUERYENDSESSION: answered %lu\n", (unsigned long)agreed);
    if (!agreed) {
        DWORD_PTR ignored = 0;
        if (!sendAndWait(window, WM_ENDSESSION, FALSE, &ignored, &error)) {
            printFailure("WM_ENDSESSION (FALSE)", error);
            return 2;
        }
        printf("WM_ENDSESSION (FALSE): answered; the logoff was refused, the process runs on\n");
        return 1;
    }

    DWORD_PTR ignored = 0;
    const int told = sendAndWait(window, WM_ENDSESSION, TRUE, &ignored, &error);
    // At once, whatever the answer: the session is over. Printed afterwards.
    const BOOL terminated = TerminateProcess(process, EndedExitCode);
    const DWORD terminateError = GetLastError();
    if (!told) {
        printFailure("WM_ENDSESSION (TRUE)", error);
        return 2;
    }
    printf("WM_ENDSESSION (TRUE): answered\n");
    if (!terminated) {
        printf("TerminateProcess failed: error %lu (had the process ended by itself?)\n",
               (unsigned long)terminateError);
        return 2;
    }
    if (WaitForSingleObject(process, EndWaitMs) != WAIT_OBJECT_0) {
        printf("the process still runs %d ms after TerminateProcess\n", EndWaitMs);
        return 2;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process, &exitCode);
    CloseHandle(process);
    printf("process %lu ended by TerminateProcess: exit code %lu\n", (unsigned long)processId,
           (unsigned long)exitCode);
    return exitCode == EndedExitCode ? 0 : 2;
}
