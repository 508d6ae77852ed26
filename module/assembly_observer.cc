/*
 * Holds the one installed assembly observer in a file-level pointer; installing null removes it.
 */
#include "module/assembly_observer.h"

namespace protocol {
namespace {

AssemblyObserver* installed = nullptr;

}  // namespace

void AssemblyObserver::Install(AssemblyObserver* observer) { installed = observer; }

AssemblyObserver* AssemblyObserver::Installed() { return installed; }

}  // namespace protocol
