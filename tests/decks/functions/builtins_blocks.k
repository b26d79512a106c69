# Two unit cubes. Part 1 in uniaxial strain: the face x = 0 held, the face
# x = 1 pulled at 0.1 m/s, every node held in y and z; sensor 5 inside it,
# section 3 across it at x = 0.5, face set 40 and geometry 50 around it.
# Part 2 flies free at (2, 0, -1) m/s.
# Every function writes one built-in (or a combination) to its time series;
# the text series are written at every step.
*UNIT_SYSTEM
SI
*TIME
2.0e-3
*OUTPUT
2.0e-3, 1.0e-9, 0, 0
*NODE
1, 0.0, 0.0, 0.0
2, 1.0, 0.0, 0.0
3, 1.0, 1.0, 0.0
4, 0.0, 1.0, 0.0
5, 0.0, 0.0, 1.0
6, 1.0, 0.0, 1.0
7, 1.0, 1.0, 1.0
8, 0.0, 1.0, 1.0
11, 3.0, 0.0, 0.0
12, 4.0, 0.0, 0.0
13, 4.0, 1.0, 0.0
14, 3.0, 1.0, 0.0
15, 3.0, 0.0, 1.0
16, 4.0, 0.0, 1.0
17, 4.0, 1.0, 1.0
18, 3.0, 1.0, 1.0
*ELEMENT_SOLID
1, 1, 1, 2, 3, 4, 5, 6, 7, 8
2, 2, 11, 12, 13, 14, 15, 16, 17, 18
*MAT_ELASTIC
1, 7800.0, 210.0e9, 0.3
*PART
"block"
1, 1
*PART
"flyer"
2, 1
*SET_NODE
10
1, 4, 5, 8
*SET_NODE
20
2, 3, 6, 7
*CURVE
7
0.0, 1.0
1.0, 1.0
*BC_MOTION
1
NS, 10, 7, 0, 0, 0, 0.0, 0.0
*BC_MOTION
2
NS, 20, 5, 0, 0, 0, 0.0, 0.0
1, 1, 7, 0.1, 0
*INITIAL_VELOCITY
P, 2, 2.0, 0.0, -1.0, 0.0, 0.0, 0.0
0.0, 0.0, 0.0, 0.0, 0.0, 0.0
*SET_FACE
40
1, 4, 3, 2
5, 6, 7, 8
1, 2, 6, 5
2, 3, 7, 6
3, 4, 8, 7
4, 1, 5, 8
*GEOMETRY_PART
"g"
50
1
*OUTPUT_SENSOR
"centre"
5, 1, 0.3, 0.4, 0.6, 0.0
*COORDINATE_SYSTEM_FIXED
"cut"
4, 0.5, 0.5, 0.5
0.0, 1.0, 0.0, 0.0, 0.0, 1.0
*OUTPUT_SECTION
"mid plane"
3, P, 1, 4, 0.0, 0.0, 100
*FUNCTION
101, 0, 0, 0, 0, 0
vxp(2)
*FUNCTION
102, 0, 0, 0, 0, 0
vzp(2)
*FUNCTION
103, 0, 0, 0, 0, 0
Wkp(2)
*FUNCTION
104, 0, 0, 0, 0, 0
Wip(1)
*FUNCTION
105, 0, 0, 0, 0, 0
we
*FUNCTION
106, 0, 0, 0, 0, 0
wi
*FUNCTION
107, 0, 0, 0, 0, 0
wk
*FUNCTION
108, 0, 0, 0, 0, 0
mpp(2)
*FUNCTION
109, 0, 0, 0, 0, 0
seffp(1)
*FUNCTION
110, 0, 0, 0, 0, 0
sigxxs(5)
*FUNCTION
111, 0, 0, 0, 0, 0
xs(5)
*FUNCTION
112, 0, 0, 0, 0, 0
vxs(5)
*FUNCTION
113, 0, 0, 0, 0, 0
dxs(5)
*FUNCTION
114, 0, 0, 0, 0, 0
ps(5)
*FUNCTION
115, 0, 0, 0, 0, 0
epsxxs(5)
*FUNCTION
116, 0, 0, 0, 0, 0
Ts(5)
*FUNCTION
117, 0, 0, 0, 0, 0
fzsec(3)
*FUNCTION
118, 0, 0, 0, 0, 0
fsec(3)
*FUNCTION
119, 0, 0, 0, 0, 0
fxr(2)
*FUNCTION
120, 0, 0, 0, 0, 0
cog_part(2, 1)
*FUNCTION
121, 0, 0, 0, 0, 0
xmax_p(2, 1, 0, 0)
*FUNCTION
122, 0, 0, 0, 0, 0
vmax_p(2, 0, 0, -1)
*FUNCTION
123, 0, 0, 0, 0, 0
slabz(2, 0, 0, 1)
*FUNCTION
124, 0, 0, 0, 0, 0
triaxs(5)
*FUNCTION
125, 0, 0, 0, 0, 0
pres_part(1)
*FUNCTION
126, 0, 0, 0, 0, 0
(vxp(2) > 1.5) && (t >= 1e-3)
*FUNCTION
127, 0, 0, 0, 0, 0
vol_fs(40)
*FUNCTION
128, 0, 0, 0, 0, 0
tr(2)
*FUNCTION
129, 0, 0, 0, 0, 0
sxp(2)
*FUNCTION
130, 0, 0, 0, 0, 0
mpa(2)
*FUNCTION
131, 0, 0, 0, 0, 0
dmgp(1)
*FUNCTION
132, 0, 0, 0, 0, 0
vol_geo(50)
*FUNCTION
133, 0, 0, 0, 0, 0
vol_geo0(50)
*FUNCTION
134, 0, 0, 0, 0, 0
dvol_geo(50)
*FUNCTION
135, 0, 0, 0, 0, 0
SC_jet(0) + SC_jet(2) + SC_jet(5) + SC_jet(6) + 1
*END
