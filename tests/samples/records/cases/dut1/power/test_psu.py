import allure
import pytest


@allure.epic("Power")
@allure.feature("PSU")
@allure.story("Ripple")
@allure.title("Ripple at 5 V")
@allure.id("TC-001")
def test_ripple():
    pass


@allure.epic("Class epic")
class TestPsu:
    @allure.epic("Method epic")
    @allure.feature("first", "second")
    def test_ripple(self):
        pass


@allure.title("")
@pytest.mark.parametrize("volt", ["1.5V"])
def test_level(volt):
    pass


def double(value):
    """
    >>> double(2)
    4
    """
    return 2 * value
