"""A script folder as the platform runs them: allure labels on every case,
measurements left in the job variables by the test body."""

import allure
import pytest
from morvath.job import vars


@allure.epic("Power")
@allure.feature("PSU")
@allure.story("Ripple")
@allure.title("Ripple")
@allure.id("TC-1")
@pytest.mark.parametrize("rail", ["5V", "12V"])
def test_ripple(rail):
    vars.MEASURE_DATA["vout"] = "vout|V|4.9|5.0|5.1|3|0"
    vars.MEASURE_DATA["ripple"] = "ripple|mV|0|10|50|2|0" if rail == "5V" else "ripple|mV|0|80|50|1|1"


@allure.epic("Power")
@allure.feature("PSU")
@allure.story("Load")
@allure.title("负载")
@allure.id("TC-2")
def test_load():
    vars.STEP_NAME = "full load"
    assert 1 + 1 == 3


@allure.epic("Power")
@allure.feature("PSU")
@allure.story("Standby")
@allure.title("Standby")
@allure.id("TC-3")
def test_standby():
    pytest.skip("no standby rail")


@allure.epic("Power")
@allure.feature("PSU")
@allure.story("Sequencing")
@allure.title("Sequencing without an id")
def test_sequencing():
    pass
