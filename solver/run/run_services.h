// Services the program installs at start-up: the store dump's archive packer
// and attention log, the object library of the deck reader, and the script
// engine hooks of both deck routes and of the expression engine.
#pragma once

// Installs every service above. This build has no script engine and no
// result archive packer: script input is refused with a numbered message,
// a dump is written with a numbered warning that its archive is missing.
void install_run_services();
