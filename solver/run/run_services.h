// Services the program installs at start-up: the store dump's archive packer
// and attention log, the object library of the deck reader, and the script
// engine hooks of both deck routes and of the expression engine.
#pragma once

// Installs every service above, and the result archive unpacker of a
// continued run. This build has no script engine: script input is refused
// with a numbered message.
void install_run_services();
