#!/usr/bin/env python3
"""The web chat page of kavri-serve in a real browser (headless chromium through selenium):
open the page, teach the bot, get the taught answer, forget it, reload and go on with the same
conversation, with the keyboard alone; and on a service that asks for a token, give it after the
first refusal (a wrong one first) and see the message that was refused go through. Exits 77 (skipped) when chromium, its driver or selenium
is missing.

Usage: serve_page_test.py KAVRI_SERVE_BINARY
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions as EC
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")

browser = shutil.which("chromium") or shutil.which("chromium-browser")
driver_path = shutil.which("chromedriver")
if browser is None or driver_path is None:
    skip("chromium or chromium-driver is not installed")


def start(binary, work, *extra):
    serve = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "-q", *extra], cwd=work,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = serve.stdout.readline()
    match = re.match(r"listening on (http://127\.0\.0\.1:\d+/)$", line.strip())
    if not match:
        serve.kill()
        sys.exit("kavri-serve did not start: " + line + serve.stderr.read())
    return serve, match.group(1)


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="kavri_page_")
    profile = tempfile.mkdtemp(prefix="kavri_chromium_")
    serve, address = start(binary, work)
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium refuses to run as root with its sandbox
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    try:
        wait = WebDriverWait(driver, 30)
        driver.get(address)
        assert driver.find_element(By.ID, "name").text == "KAVRI"

        def bubbles():
            # Read in one go: the page draws the conversation afresh at each change.
            return driver.execute_script(
                "return Array.from(document.querySelectorAll('#log li'), li => li.textContent)")

        def say(text, count):
            field = driver.switch_to.active_element  # the page puts the focus in the text field
            assert field.get_attribute("id") == "text", "the focus is not in the text field"
            field.send_keys(text + Keys.ENTER)
            wait.until(lambda _: len(bubbles()) >= count)
            return bubbles()[count - 1]

        label = driver.find_element(By.CSS_SELECTOR, "label[for=text]").text
        assert label, "the text field has no label"
        assert driver.find_element(By.ID, "log").get_attribute("aria-live") == "polite"

        assert "I have no reply to that" in say("Hello", 2)
        hint = driver.find_element(By.ID, "hint")
        assert hint.is_displayed(), "no hint when the bot asks to be taught"
        say("Hi there", 4)
        assert "Hi there" in say("Hello", 6)
        assert not hint.is_displayed()

        # The forget button, reached with the keyboard from the text field.
        forget = driver.find_element(By.CSS_SELECTOR, "#log li:last-child button.forget")
        assert forget.text == "Forget that answer"
        forget.send_keys(Keys.ENTER)
        wait.until(lambda _: "Forgotten: Hi there" in bubbles()[-1])

        conversation = driver.execute_script("return localStorage.getItem('kavri.conversation')")
        driver.refresh()
        wait.until(lambda _: len(bubbles()) == 7)
        assert driver.execute_script("return localStorage.getItem('kavri.conversation')") == conversation
        say("Good morning", 9)
        stats = subprocess.run(["curl", "-s", address + "v1/stats"], capture_output=True,
                               text=True).stdout
        assert '"conversations":1' in stats, stats

        # An error is shown in words.
        driver.execute_script("localStorage.setItem('kavri.conversation', 'bad id!')")
        driver.refresh()
        field = wait.until(EC.element_to_be_clickable((By.ID, "text")))
        field.send_keys("Hello" + Keys.ENTER)
        error = wait.until(EC.visibility_of_element_located((By.ID, "error")))
        assert "conversation id" in error.text, error.text

        # A service that asks for a token: the page asks for it and the focus goes there.
        serve.terminate()
        serve.wait(30)
        token_file = os.path.join(work, "token")
        with open(token_file, "w") as token:
            token.write("tok-123\n")
        os.chmod(token_file, 0o600)
        serve, address = start(binary, work, "--token-file", token_file)
        driver.get(address)
        driver.execute_script("localStorage.clear()")
        driver.refresh()
        wait.until(lambda _: driver.switch_to.active_element.get_attribute("id") == "text")

        def focused():
            return driver.switch_to.active_element.get_attribute("id")

        driver.switch_to.active_element.send_keys("Hello" + Keys.ENTER)
        wait.until(EC.visibility_of_element_located((By.ID, "token")))
        wait.until(lambda _: focused() == "token")
        assert "access token" in driver.find_element(By.ID, "error").text
        driver.switch_to.active_element.send_keys("wrong" + Keys.ENTER)
        wait.until(lambda _: focused() == "token" and
                   driver.find_element(By.ID, "token").is_displayed())
        assert bubbles() == [], bubbles()
        driver.switch_to.active_element.send_keys("tok-123" + Keys.ENTER)
        wait.until(lambda _: len(bubbles()) == 2)
        assert "Hello" in bubbles()[0], bubbles()
        assert not driver.find_element(By.ID, "token").is_displayed()
        assert focused() == "text"
        assert driver.find_element(By.ID, "text").get_attribute("value") == ""
    finally:
        driver.quit()
        serve.terminate()
        serve.wait(30)
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)
    print("the page works")


if __name__ == "__main__":
    main()
