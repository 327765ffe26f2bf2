"""Power rails of the PSU1 board."""

import allure
import bench
import measure
import pytest


@allure.epic("PSU1 bring-up")
@allure.feature("Power")
@allure.story("Rail voltage")
@allure.title("Rail voltage within 3 %")
@allure.id("PSU-101")
@pytest.mark.parametrize("rail, nominal", [("3V3", 3.3), ("5V", 5.0)], ids=["3V3", "5V"])
def test_rail_voltage(rail, nominal):
    measure.check(f"{rail}_voltage", "V", nominal * 0.97, nominal * 1.03, bench.read_volts(rail))


@allure.epic("PSU1 bring-up")
@allure.feature("Power")
@allure.story("Ripple")
@allure.title("Ripple below 50 mV")
@allure.id("PSU-102")
def test_ripple():
    # The 12V rail shows one sample above the limit on this board.
    for rail in ("3V3", "12V"):
        measure.check(f"{rail}_ripple", "mV", 0, 50, bench.read_ripple_mv(rail))


def test_scratch():
    """A quick check without allure labels: listed as SKIP, never scheduled."""
    assert bench.read_volts("3V3")
