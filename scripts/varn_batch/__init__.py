"""varn-batch: splits a K range into work units (one directory and one varn each), runs them
on every core with GNU parallel or as a Slurm job array, shows their progress and merges their
results. A unit is only a directory that varn resumes in, so any runner can continue any unit.

The modules: facts (the program's constants, admissible K, the SHIFT a K allows), state_record
(the state file as varn reads it), model (the plan, its units and what each is doing), common
(errors, files, processes), one module per command group (plan, units, run, slurm, collect,
report, single_pass for pass), estimate (the plan's cost), cli (the command line), version, and the BOINC project's side: boinc_work
(the work of a range, which shares the range arithmetic), boinc_validate and boinc_assimilate
(the programs for the server's validator and assimilator) and grid_store (the results store
that the assimilator fills and collect and report read).
"""
