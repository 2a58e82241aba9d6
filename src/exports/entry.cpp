// The shared library's load-time entry. The library keeps no module-wide state
// that needs setting up; the entry only notes the module's own address, which
// nothing reads but a debugger.
namespace {

const void* module_address = nullptr;

__attribute__((constructor)) void OnLoad() { module_address = reinterpret_cast<const void*>(&OnLoad); }

}  // namespace
