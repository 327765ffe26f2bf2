"""Cooling of the PSU1 board."""

import allure
import bench
import measure


@allure.epic("PSU1 bring-up")
@allure.feature("Thermal")
@allure.story("Fan")
@allure.title("Fan speed at full load")
@allure.id("PSU-201")
def test_fan_speed():
    measure.check("fan_speed", "rpm", 2200, 2600, bench.read_fan_rpm())
