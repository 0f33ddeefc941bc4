// libdebuginfod.so.1 for the lab: gdb links the real one, which would
// bring curl, GnuTLS, Kerberos and LDAP into the guest; the lab has no
// network, and gdb asks debuginfod for nothing while DEBUGINFOD_URLS is
// unset. Every routine here finds nothing.
extern "C" {
struct debuginfod_client;
using progress = int (*)(debuginfod_client *, long, long);

debuginfod_client *debuginfod_begin()
{
    return nullptr;
}
void debuginfod_end(debuginfod_client *) {}
int debuginfod_find_debuginfo(debuginfod_client *, const unsigned char *, int, char **)
{
    return -38;
}
int debuginfod_find_executable(debuginfod_client *, const unsigned char *, int, char **)
{
    return -38;
}
int debuginfod_find_source(debuginfod_client *, const unsigned char *, int, const char *, char **)
{
    return -38;
}
void debuginfod_set_progressfn(debuginfod_client *, progress) {}
void debuginfod_set_user_data(debuginfod_client *, void *) {}
void *debuginfod_get_user_data(debuginfod_client *)
{
    return nullptr;
}
}
