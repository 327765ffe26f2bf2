import allure


@allure.id("TC-ROOT")
def test_ripple():
    pass
