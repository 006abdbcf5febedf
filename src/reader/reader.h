// The front-application text reader: three plain functions with unmangled names,
// so the shell calls it through a flat interface.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the accessibility bus answers and assistive technologies are on, else 0.
// Never prompts; any thread may call it.
int orv_ax_trusted(void);

// What the user is most likely reading in the application in front, as six fields
// joined by U+001F (pid, bundle, kind, app, window, text), or null. The string
// belongs to the caller, who releases it with orv_free.
char* orv_ax_read_front(int exclude_pid);

// Releases a string returned by orv_ax_read_front; null is allowed.
void orv_free(char* text);

#ifdef __cplusplus
}
#endif
