#pragma once
// Element set-up services: solid element groups, identity start values of
// the per-point tensors, the overlapping-element check and the list of the
// elements with the smallest critical time steps.
#include <cstdint>

// Pass 1 counts the groups (runs of one part) of every family into
// iglobal(130..138); pass 2 fills ip_solid_group (10 words per group row).
void init_solid_6(int32_t pass);
// umat or uinv segments (6 per point): normal components set to 1.
void init_umat();
void init_uinv();
// ini_fmat and rmat segments (9 per point): diagonal set to 1.
void init_ini_fmat();
void init_rmat();
// Two solid elements of one family and part in the same place stop the run.
void init_check_duplicated_elements();

// Offers the element whose critical step the caller left in rglobal(w::dt_old).
void update_list_of_smallest_elements(int32_t element, int32_t family);
// "[ ELEMENTS WITH SMALLEST CRITICAL TIME STEPS ]" of the run report.
void write_list_of_smallest_elements();
