*UNIT_SYSTEM
MMKGMS
~convert_from_si
*MAT_JC
"Steel JC"
20, 7800.0, 210.0e9, 0.3, 0, 0, 0
350.0e6, 275.0e6, 0.36, 0.022, 1.0, 0.0, 1800.0, 0.0
*MAT_ELASTIC
10, 2700.0, 70.0e9, 0.33
~end_convert
*MAT_RIGID
"Anvil"
30, 7.8e-6, 210.0, 0.3
