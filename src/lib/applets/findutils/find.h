// The find applet: walks directory trees and evaluates an expression of tests and
// actions on every entry. Status 1 when a walk failed, else 0.
#pragma once

int find_main(int argc, char **argv);
