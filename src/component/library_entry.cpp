// The shared library's own translation unit on POSIX hosts: loading it does
// nothing, and everything it exports (CreateInstance) comes from the core.
// On Windows the process entry point lives with the Win32 backend.
