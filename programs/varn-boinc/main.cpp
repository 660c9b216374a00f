// The varn-boinc entry: the application with the real per-K search.
#include "programs/varn-boinc/boinc_app.hpp"
#include "search/search_k.hpp"

int main(int argc, char** argv) { varn::boinc::run_boinc_app(argc, argv, varn::search_k); }
