"""The bench instruments, simulated: each reading is what the meter or the
scope would return for this sample board."""

_VOLTS = {"3V3": [3.29, 3.31, 3.30, 3.32, 3.30], "5V": [5.01, 4.99, 5.02, 5.00, 4.98]}
_RIPPLE_MV = {"3V3": [12.0, 14.5, 13.1], "12V": [38.2, 41.0, 57.3, 44.6]}
_FAN_RPM = [2410, 2395, 2440]


def read_volts(rail):
    return list(_VOLTS[rail])


def read_ripple_mv(rail):
    return list(_RIPPLE_MV[rail])


def read_fan_rpm():
    return list(_FAN_RPM)
